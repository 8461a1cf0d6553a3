const MAX = 1000000;
let sieve = [];
sieve.pad(MAX + 1, true);
sieve[0] = false;
sieve[1] = false;
let count = 0;
for p in 2..=MAX {
    if sieve[p] {
        count += 1;
        let k = p * p;
        while k <= MAX {
            sieve[k] = false;
            k += p;
        }
    }
}
count
