MAX = 1000000
sieve = [True] * (MAX + 1)
sieve[0] = False
sieve[1] = False
count = 0
for p in range(2, MAX + 1):
    if sieve[p]:
        count += 1
        k = p * p
        while k <= MAX:
            sieve[k] = False
            k += p
print(count)
