// Sorting pseudo-random integers with the C library's qsort and with a hand-written quicksort.
#include <stdint.h>
#include <stdlib.h>

static int cmp(const void* a, const void* b) {
  int32_t x = *(const int32_t*)a, y = *(const int32_t*)b;
  return (x > y) - (x < y);
}

static void quicksort(int32_t* v, int lo, int hi) {
  while (lo < hi) {
    int32_t pivot = v[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < pivot) ++i;
      while (v[j] > pivot) --j;
      if (i <= j) {
        int32_t t = v[i]; v[i] = v[j]; v[j] = t;
        ++i; --j;
      }
    }
    if (j - lo < hi - i) { quicksort(v, lo, j); lo = i; } else { quicksort(v, i, hi); hi = j; }
  }
}

static uint32_t run(int n, int use_qsort) {
  int32_t* v = malloc(sizeof(int32_t) * (size_t)n);
  uint32_t x = 42;
  for (int i = 0; i < n; ++i) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    v[i] = (int32_t)x;
  }
  if (use_qsort) qsort(v, (size_t)n, sizeof(int32_t), cmp); else quicksort(v, 0, n - 1);
  uint32_t h = 0;
  for (int i = 0; i < n; ++i) {
    if (i && v[i - 1] > v[i]) return 0xdead;
    h = h * 31 + (uint32_t)v[i];
  }
  free(v);
  return h;
}

uint32_t sort_small(void) { return run(5000, 0); }
uint32_t qsort_small(void) { return run(5000, 1); }
uint32_t sort_bench(void) { return run(1000000, 0); }
