// 64-bit number theory (inverses, Jacobi symbols, gcd, square roots) and
// the floating-point modular multiplication for moduli below 2^51.
//
// The multiplication is valid only between mod64_init(p) and mod64_fini():
// the rounding mode is toward zero there, so the double estimate of the
// quotient a*b/p never exceeds the true quotient and falls short of it by
// less than 1 for p < 2^51; the remainder a*b - q*p, taken in wrapping
// 64-bit arithmetic, is then in [0, 2p) and one correction reduces it.
// The library is built with -frounding-math -ffp-contract=off so that the
// compiler neither folds these products under another rounding mode nor
// fuses them into one rounding.
//
// The mode's state is a mod64_t that its user owns (one per thread): the
// rounding mode is a property of the thread, and so is everything here.
#pragma once
#include <cfenv>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// The 64-bit mode for one prime p.
struct mod64_t {
  double one_over_p;  // 1/p, rounded toward zero
  double b_over_p;    // f/p for the current fixed multiplier f
  int saved_rnd;      // the rounding mode before mod64_init (on x86 the MXCSR rounding bits)
};

// The inverse of a modulo p for 0 < a < p, gcd(a, p) = 1; 0 for a = 0.
uint64_t invmod64(uint64_t a, uint64_t p);
// The same for a 32-bit a: the first remainder in 64 bits, the rest in 32.
uint64_t invmod32_64(uint32_t a, uint64_t p);
// Jacobi symbol (a/n) for odd n: -1, 0 or +1, 0 when gcd(a, n) > 1.
int legendre64(uint64_t a, uint64_t n);
// Jacobi symbol (a/n) for a > 0, odd n, gcd(a, n) = 1: always -1 or +1 (a
// common factor does not give 0). a = 0 never ends.
int legendre32_64(uint32_t a, uint64_t n);
// gcd(a, b) by remainders; gcd(a, 0) = a.
uint64_t gcd64(uint64_t a, uint64_t b);
// floor(sqrt(x)), exact for every 64-bit x.
uint64_t isqrt64(uint64_t x);

// Enters the 64-bit mode for p < 2^51: saves the caller's rounding mode,
// switches to rounding toward zero and sets one_over_p = 1/p under it.
// On x86 the products are SSE and AVX arithmetic, which round as the MXCSR
// register says: only its rounding bits change, by one read and one write
// (about 10 ns a prime less than fegetround and fesetround, which also
// read and write the x87 control word; 2 calls a prime are 5-10% of one
// sequence's time at 1e15).
inline void mod64_init(mod64_t &md, uint64_t p) {
#if defined(__x86_64__) || defined(__i386__)
  const unsigned csr = _mm_getcsr();
  md.saved_rnd = (int)(csr & _MM_ROUND_MASK);
  _mm_setcsr((csr & ~_MM_ROUND_MASK) | _MM_ROUND_TOWARD_ZERO);
#else
  md.saved_rnd = fegetround();
  fesetround(FE_TOWARDZERO);
#endif
  // Reading p back through a volatile keeps the division after the switch:
  // the compiler does not know that the switch changes how it rounds.
  volatile double dp = (double)p;
  md.one_over_p = 1.0 / dp;
}

// Leaves the 64-bit mode: restores the rounding mode saved by mod64_init,
// leaving every other floating-point control bit as it is.
inline void mod64_fini(const mod64_t &md) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr((_mm_getcsr() & ~_MM_ROUND_MASK) | (unsigned)md.saved_rnd);
#else
  fesetround(md.saved_rnd);
#endif
}

// a*b mod p for a, b < p inside the 64-bit mode for p.
// The conversions go through int64_t: every operand and quotient is below
// 2^52, and the signed forms are single instructions where the unsigned ones
// test the sign bit (eight instructions and two branches fewer a product).
inline uint64_t mulmod64(const mod64_t &md, uint64_t a, uint64_t b, uint64_t p) {
  double e = (double)(int64_t)a * md.one_over_p * (double)(int64_t)b;  // (a * 1/p) * b
  uint64_t q = (uint64_t)(int64_t)e;                                    // truncation
  uint64_t r = a * b - q * p;                          // in [0, 2p)
  return r >= p ? r - p : r;
}

// a*f mod p with md.b_over_p = f * md.one_over_p computed once for f: one
// floating-point multiplication per step of a baby-step or giant-step loop.
inline uint64_t mulmod64_fixed(const mod64_t &md, uint64_t a, uint64_t f, uint64_t p) {
  double e = (double)(int64_t)a * md.b_over_p;
  uint64_t q = (uint64_t)(int64_t)e;
  uint64_t r = a * f - q * p;
  return r >= p ? r - p : r;
}
