local MAX = 1000000
local sieve = {}
for i = 0, MAX do sieve[i] = true end
sieve[0] = false
sieve[1] = false
local count = 0
for p = 2, MAX do
  if sieve[p] then
    count = count + 1
    local k = p * p
    while k <= MAX do
      sieve[k] = false
      k = k + p
    end
  end
end
print(count)
