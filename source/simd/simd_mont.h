// Products by a fixed factor modulo an odd p above 2^32 (up to 2^64) in 8
// lanes (simd_x86.h): the AVX-512 form (the 52-bit products of IFMA below
// IFMA52_REACH; above it Shoup's below 2^63 and Montgomery's above, their
// high words by IFMA and their low ones by AVX-512 DQ) and the AVX2 form
// (Montgomery's from 32x32->64 partial products, in 4-lane halves). They
// take the places of the steps8 and mulmodn functions of simd_mulmod.h for
// the primes beyond those forms' limits, with the same meaning: x[i]*f mod p, every x[i] < p, for the
// constants of mulmod8_fixed_init; and the passes
// of a batch inversion of Montgomery forms (below). The scalar form has
// none: the Montgomery stage's scalar products (arith/montgomery64.h) are
// its reference.
#pragma once
#include <cstdint>

#include "simd/simd_mulmod.h"

// Below this bound (1.21875 * 2^51) the AVX-512 form's lanes take the
// 52-bit products of the IFMA form below 2^51 (simd_x86.h says why they stay
// exact there), at half the cost of the 64-bit ones.
const uint64_t IFMA52_REACH = UINT64_C(39) << 46;

// Whether the form has these products on this processor: every vector form
// that is available.
bool simd_mont_available(simd_form form);
// The functions of the form, for every odd p with 2^32 < p < 2^64; nullptr
// for the scalar form or one not available. The steps run two chains with
// the constants of f^2 when mulmod8_fixed_square set them.
steps8_fn simd_mont_steps8(simd_form form);
mulmodn_fn simd_mont_mulmodn(simd_form form);
// Whether the form's lanes are 8 wide (AVX-512, the IFMA form) rather than
// two halves of 4.
bool simd_mont_wide(simd_form form);

// The two passes of a batch inversion of Montgomery forms (R = 2^64, odd
// 2^32 < p < 2^64, every a[i] < p) in MONT_CHAINS interleaved chains of
// lanes (element i in chain i mod MONT_CHAINS), over whole blocks of
// MONT_CHAINS elements alone (the caller takes the rest and the inverses of
// the chains' products), by the lane product of two varying forms. A zero
// a[i] (p divides the value it stands for) is left out of its chain.
// forward: run[c] holds chain c's running product on entry and on return;
// out[i] = run[i mod MONT_CHAINS] after a[i] is taken in. back, after the
// caller's own elements: t[c] holds the inverse of chain c's running product
// up to the end of the blocks; walking the blocks down, out[i] becomes the
// form of a[i]^-1 (0 for a[i] = 0), t[c] that of the product before it.
const uint32_t MONT_CHAINS = 32;
typedef void (*mont_batch_fn)(const uint64_t *a, uint64_t *out, size_t blocks, uint64_t p, uint64_t one,
                              uint64_t *run);
struct mont_batch_lanes {
  mont_batch_fn forward = nullptr, back = nullptr;
};
// The passes of the AVX-512 form; nulls for the others. The AVX2 form's
// products of two varying forms, from 32x32->64 partial products in 4
// lanes, measured slower than the scalar ones: with 1,000 sequences above
// 2^62 its batch inversion took 2,500 samples against 1,900.
mont_batch_lanes simd_mont_batch(simd_form form);
