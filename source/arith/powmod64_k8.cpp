// a^n mod p in the 64-bit mode (rounding toward zero, p < 2^51), the power
// behind every baby-step and giant-step factor of the 64-bit kernels and the
// factor check. Kept in a file of its own: it is tuned for the processor.
#include "arith/powmod64_k8.h"

// Right-to-left binary exponentiation. Each pass forms both the product
// result*a and the square a*a, whether or not the bit is set: the two
// estimates are independent, so their latencies overlap, and the bit only
// selects which product is kept (no unpredictable branch).
uint64_t powmod64_k8(uint64_t a, uint64_t n, uint64_t p, double one_over_p) {
  uint64_t result = 1;
  while (n != 0) {
    // signed conversions, single instructions: every value is below 2^52
    double da = (double)(int64_t)a;
    double et = (double)(int64_t)result * da * one_over_p;  // (result * a) * 1/p
    double es = da * da * one_over_p;                       // (a * a) * 1/p
    uint64_t t = result * a - (uint64_t)(int64_t)et * p;
    uint64_t s = a * a - (uint64_t)(int64_t)es * p;
    t = t >= p ? t - p : t;
    s = s >= p ? s - p : s;
    result = (n & 1) ? t : result;
    a = s;
    n >>= 1;
  }
  return result;
}
