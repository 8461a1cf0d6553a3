// A mix of what compilers emit: 64-bit arithmetic, floats, switch tables, function pointers, memory growth.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

uint64_t mix64(void) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint64_t i = 1; i < 5000; ++i) {
    h ^= i * 0x9e3779b97f4a7c15ull;
    h *= 0x100000001b3ull;
    h = (h << 7) | (h >> 57);
    h += h / (i | 1) + h % (i + 3);
    h ^= (uint64_t)((int64_t)h >> 3);
  }
  return h;
}

uint64_t floats(void) {
  double acc = 0;
  float f = 1.5f;
  for (int i = 1; i < 2000; ++i) {
    double x = i * 0.001;
    acc += sin(x) * cos(x) + sqrt(x) + floor(x * 7.3) - ceil(x * 1.1) + fabs(x - 1.0);
    acc += (double)(int64_t)(x * 1e6) / 3.0 + (double)(uint32_t)(acc * 0.5);
    f = f * 1.0001f + (float)i / 7.0f;
  }
  uint64_t bits;
  memcpy(&bits, &acc, 8);
  uint32_t fb;
  memcpy(&fb, &f, 4);
  return bits ^ ((uint64_t)fb << 13);
}

static int op_add(int a, int b) { return a + b; }
static int op_sub(int a, int b) { return a - b; }
static int op_mul(int a, int b) { return a * b; }
static int op_div(int a, int b) { return b ? a / b : 0; }
static int (*const ops[4])(int, int) = {op_add, op_sub, op_mul, op_div};

int32_t dispatch(void) {
  int acc = 7;
  for (int i = 0; i < 10000; ++i) {
    switch ((i * 7 + acc) % 9) {
      case 0: acc += 3; break;
      case 1: acc ^= i; break;
      case 2: acc = ops[i & 3](acc, i + 1); break;
      case 3: acc -= i >> 2; break;
      case 4: acc = ops[(acc >> 3) & 3](acc, 5); break;
      case 5: acc *= 3; break;
      case 6: acc = (int)((unsigned)acc >> 1); break;
      case 7: acc += (int8_t)acc; break;
      default: acc = ~acc; break;
    }
  }
  return acc;
}

int32_t heap(void) {
  uint32_t sum = 0;
  char* blocks[64] = {0};
  for (int round = 0; round < 200; ++round) {
    int k = round % 64;
    free(blocks[k]);
    size_t n = (size_t)(round * 977 % 60000) + 1;
    blocks[k] = malloc(n);
    memset(blocks[k], round & 0xff, n);
    sum = sum * 33 + (uint8_t)blocks[k][n / 2] + (uint32_t)n;
  }
  for (int k = 0; k < 64; ++k) free(blocks[k]);
  return (int32_t)(sum ^ (uint32_t)__builtin_wasm_memory_size(0));
}
