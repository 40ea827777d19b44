// 64-bit number theory and the floating-point modular multiplication for
// moduli below 2^51. The multiplication is valid only between mod64_init(p)
// and mod64_fini(): the rounding mode is toward zero there, so the quotient
// estimate never exceeds the true quotient and one correction suffices.
#pragma once
#include <cfenv>
#include <cstdint>

#include "prime_state.h"

uint64_t invmod64(uint64_t a, uint64_t p);
uint64_t invmod32_64(uint32_t a, uint64_t p);
int legendre64(uint64_t a, uint64_t n);
int legendre32_64(uint32_t a, uint64_t n);
uint64_t gcd64(uint64_t a, uint64_t b);
uint64_t core64(uint64_t n);

inline void mod64_init(uint64_t p) {
  ps.mod64_rnd = fegetround();
  fesetround(FE_TOWARDZERO);
  ps.one_over_p = 1.0 / (double)p;
}

inline void mod64_fini() { fesetround(ps.mod64_rnd); }

inline uint64_t mulmod64(uint64_t a, uint64_t b, uint64_t p) {
  double e = (double)a * ps.one_over_p * (double)b;
  uint64_t q = (uint64_t)e;
  uint64_t r = a * b - q * p;
  return r >= p ? r - p : r;
}

// a*f mod p with ps.b_over_p = f * ps.one_over_p computed once for f.
inline uint64_t mulmod64_fixed(uint64_t a, uint64_t f, uint64_t p) {
  double e = (double)a * ps.b_over_p;
  uint64_t q = (uint64_t)e;
  uint64_t r = a * f - q * p;
  return r >= p ? r - p : r;
}
