// 64-bit number theory of the sieve: modular inverses and Jacobi symbols for
// the primes of the 64-bit stage, gcd for the sequence checks and the
// integer square root. The inline 64-bit modular multiplication lives in the
// header; primality and factorisation in factor64.cpp.
#include "arith/arithmetic64.h"

#include <cmath>

#include "arith/arithmetic_common.h"

uint64_t invmod64(uint64_t a, uint64_t p) { return invmod_any<uint64_t, uint64_t>(a, p); }

uint64_t invmod32_64(uint32_t a, uint64_t p) { return invmod_any<uint32_t, uint64_t>(a, p); }

int legendre64(uint64_t a, uint64_t n) {
  int s = 1;
  return jacobi_reduce<uint64_t>(a, n, s) == 1 ? s : 0;
}

int legendre32_64(uint32_t a, uint64_t n) {
  int s = 1;
  jacobi_step(a, n, s);
  // One 64-by-32-bit remainder; every later step runs on 32-bit values. The
  // last remainder is not checked: gcd(a, n) = 1 is the caller's promise.
  jacobi_reduce<uint32_t>((uint32_t)(n % a), a, s);
  return s;
}

uint64_t gcd64(uint64_t a, uint64_t b) { return gcd_any<uint64_t>(a, b); }

// The square root in extended precision, corrected by whole steps so that
// neither its precision nor the rounding mode can leave it off by one.
uint64_t isqrt64(uint64_t x) {
  uint64_t r = (uint64_t)sqrtl((long double)x);
  if (r > UINT64_C(0xFFFFFFFF)) r = UINT64_C(0xFFFFFFFF);
  while (r * r > x) r--;
  while (r < UINT64_C(0xFFFFFFFF) && (r + 1) * (r + 1) <= x) r++;
  return r;
}
