// The constants of the products by a fixed factor (one 128-bit division).
#include "simd/mulmod8_fixed.h"

typedef unsigned __int128 u128;

void mulmod8_fixed_init(mulmod8_fixed &c, uint64_t f, uint64_t p) {
  c.f = f;
  c.p = p;
  // one 128-bit division (it was three, a tenth of the per-prime set-up of a
  // sieve of one sequence): floor(floor(f*2^64/p) / 2^k) = floor(f*2^(64-k)/p)
  c.shoup64 = (uint64_t)(((u128)f << 64) / p);
  c.shoup52 = p <= ((uint64_t)1 << 51) ? c.shoup64 >> 12 : 0;
  c.shoup32 = p <= UINT32_MAX ? c.shoup64 >> 32 : 0;
  c.f_over_p = (double)f / (double)p;
  c.f2 = c.shoup52_2 = 0;
}

void mulmod8_fixed_square(mulmod8_fixed &c, uint64_t f2) {
  if (c.p > ((uint64_t)1 << 51) || f2 == 0) return;  // only the IFMA steps take it
  c.f2 = f2;
  c.shoup52_2 = (uint64_t)(((u128)f2 << 52) / c.p);
}
