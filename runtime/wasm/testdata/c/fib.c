// Recursive Fibonacci: calls and returns.
#include <stdint.h>

__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static volatile uint32_t fib_arg_small = 20;
static volatile uint32_t fib_arg_bench = 32;
uint32_t fib_small(void) { return fib(fib_arg_small); }
uint32_t fib_bench(void) { return fib(fib_arg_bench); }
