// The constants of products x*f mod p by one fixed factor f, for every
// vector form of simd_mulmod.h and for the inline products of simd_x86.h.
#pragma once
#include <cstdint>

// The constants for products by f modulo p, 0 <= f < p, for every form.
struct mulmod8_fixed {
  uint64_t f, p;
  uint64_t shoup64;  // floor(f*2^64/p) (scalar form)
  uint64_t shoup52;  // floor(f*2^52/p) (IFMA form)
  uint64_t shoup32;  // floor(f*2^32/p) when p < 2^32 (AVX2 form)
  double f_over_p;   // f/p (AVX2 form for p >= 2^32)
  // f^2 mod p and floor(f^2*2^52/p) when set by mulmod8_fixed_square (0
  // else): the IFMA steps then run two chains of 8 lanes, each by f^2, where
  // one chain waits on each product's latency (0.84 against 1.32 cycles a
  // value here).
  uint64_t f2, shoup52_2;
  // For odd p above 2^32 (0 else), the Montgomery products in lanes (simd_mont.h):
  // fm = f*2^64 mod p, the factor whose Montgomery product x*fm*2^-64 is
  // x*f mod p; pinv = p^-1 mod 2^64 and fmpinv = fm*pinv mod 2^64.
  uint64_t fm, pinv, fmpinv;
  uint64_t fm2, fm2pinv;  // the same for f^2, set by mulmod8_fixed_square (0 else)
  uint64_t shoup64_2;     // floor(f^2*2^64/p) for p < 2^63, by mulmod8_fixed_square (0 else)
  // f^4 mod p, floor(f^4*2^64/p), f^4*2^64 mod p and that times pinv, for odd
  // 2^51 < p < 2^63, by mulmod8_fixed_square (0 else): the AVX-512 steps
  // there run four chains.
  uint64_t f4, shoup64_4, fm4, fm4pinv;
};
// p < 2^64; the Montgomery constants for odd p above 2^32.
void mulmod8_fixed_init(mulmod8_fixed &c, uint64_t f, uint64_t p);
// The constants of the vector forms of simd_mulmod.h alone (f, p, shoup52,
// shoup32 and f_over_p) for p < 2^51, without a 128-bit division: for
// products by many factors modulo one prime (scale52 = 2^52/p, computed
// once). The others are 0; not for the scalar form.
void mulmod8_fixed_vector(mulmod8_fixed &c, uint64_t f, uint64_t p, double scale52);
// Adds the constants of f^2 = f2 (computed by the caller, f2 = f*f mod p) for
// the steps of a form that uses them: the IFMA steps below 2^51, the
// Montgomery steps above.
void mulmod8_fixed_square(mulmod8_fixed &c, uint64_t f2);
