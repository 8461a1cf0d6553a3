let sum = 0;
let i = 0;
while i < 1000000 {
    sum += i;
    i += 1;
}
sum
