// The inline products by a fixed factor behind the vector modules (the step
// forms of simd_mulmod.cpp and the giant-step rows of bitmap_probe.cpp): the
// scalar Shoup product and, where the compiler has the x86 intrinsics, the
// AVX2 and AVX-512 IFMA ones. Each vector function carries its own target
// attribute, so including this needs no flags; only those two modules and
// the walk's rows (walk_rows.cpp) do.
// Why each product is exact: simd_mulmod.cpp.
#pragma once
#include <cstdint>

#include "simd/mulmod8_fixed.h"

// QX_NO_SIMD builds the scalar form alone, as for a compiler or processor
// family without the x86 intrinsics.
#if !defined(QX_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__) && defined(__has_include)
#if __has_include(<immintrin.h>)
#include <immintrin.h>
#define QX_SIMD_X86 1
#endif
#endif

typedef unsigned __int128 u128;

static inline uint64_t mul_shoup64(uint64_t x, const mulmod8_fixed &c) {
  uint64_t q = (uint64_t)(((u128)x * c.shoup64) >> 64);
  uint64_t r = x * c.f - q * c.p;
  return r >= c.p ? r - c.p : r;
}

#ifdef QX_SIMD_X86
// ---- AVX2 ------------------------------------------------------------------

#define QX_AVX2 __attribute__((target("avx2")))

// r - p where that is >= 0, else r, for 0 <= r < 2p < 2^63.
QX_AVX2 static inline __m256i reduce_once(__m256i r, __m256i p) {
  __m256i t = _mm256_sub_epi64(r, p);
  return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(t), _mm256_castsi256_pd(r), _mm256_castsi256_pd(t)));
}

// Four lanes below 2^32, Shoup's method in 32-bit halves.
QX_AVX2 static inline __m256i mul4_shoup32(__m256i x, __m256i f, __m256i s, __m256i p) {
  __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(x, s), 32);
  __m256i r = _mm256_sub_epi64(_mm256_mul_epu32(x, f), _mm256_mul_epu32(q, p));
  return reduce_once(r, p);
}

// The low 64 bits of a*b in each lane, b split into halves b_lo, b_hi.
QX_AVX2 static inline __m256i mullo64(__m256i a, __m256i b_lo, __m256i b_hi) {
  __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b_lo), _mm256_mul_epu32(a, b_hi));
  return _mm256_add_epi64(_mm256_mul_epu32(a, b_lo), _mm256_slli_epi64(cross, 32));
}

struct avx2_consts {
  __m256i f, f_hi, p, p_hi, s, magic_i;
  __m256d fp, magic_d;
};

QX_AVX2 static inline avx2_consts avx2_load(const mulmod8_fixed &c) {
  avx2_consts k;
  k.f = _mm256_set1_epi64x((long long)c.f);
  k.f_hi = _mm256_set1_epi64x((long long)(c.f >> 32));
  k.p = _mm256_set1_epi64x((long long)c.p);
  k.p_hi = _mm256_set1_epi64x((long long)(c.p >> 32));
  k.s = _mm256_set1_epi64x((long long)c.shoup32);
  k.magic_i = _mm256_set1_epi64x(0x4330000000000000LL);  // the bits of 2^52
  k.magic_d = _mm256_set1_pd(4503599627370496.0);
  k.fp = _mm256_set1_pd(c.f_over_p);
  return k;
}

// Four lanes below 2^50 by a double-precision quotient estimate.
QX_AVX2 static inline __m256i mul4_double(__m256i x, const avx2_consts &k) {
  __m256d xd = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, k.magic_i)), k.magic_d);
  __m256d e = _mm256_add_pd(_mm256_mul_pd(xd, k.fp), k.magic_d);
  __m256i q = _mm256_sub_epi64(_mm256_castpd_si256(e), k.magic_i);
  __m256i r = _mm256_sub_epi64(mullo64(x, k.f, k.f_hi), mullo64(q, k.p, k.p_hi));  // in [-p, 2p)
  r = _mm256_add_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), r), k.p));
  return reduce_once(r, k.p);
}

// The AVX2 product of four lanes: Shoup's in 32-bit halves below 2^32
// (Mul32), the double estimate below 2^50.
template <bool Mul32>
QX_AVX2 static inline __m256i mul4_avx2(__m256i x, const avx2_consts &k) {
  return Mul32 ? mul4_shoup32(x, k.f, k.s, k.p) : mul4_double(x, k);
}

// ---- AVX-512 IFMA ----------------------------------------------------------

#define QX_IFMA __attribute__((target("avx512f,avx512ifma")))

struct ifma_consts {
  __m512i f, s, p, neg_p, mask;
};

// The constants of products by f with s = floor(f*2^52/p).
QX_IFMA static inline ifma_consts ifma_load_of(uint64_t f, uint64_t s, uint64_t p) {
  ifma_consts k;
  k.f = _mm512_set1_epi64((long long)f);
  k.s = _mm512_set1_epi64((long long)s);
  k.p = _mm512_set1_epi64((long long)p);
  k.neg_p = _mm512_set1_epi64((long long)(((uint64_t)1 << 52) - p));  // -p modulo 2^52
  k.mask = _mm512_set1_epi64((long long)(((uint64_t)1 << 52) - 1));
  return k;
}

QX_IFMA static inline ifma_consts ifma_load(const mulmod8_fixed &c) { return ifma_load_of(c.f, c.shoup52, c.p); }

// q = the high 52 bits of x*s; r = (x*f - q*p) mod 2^52 in [0, 2p); then
// p subtracted in the lanes where r >= p.
QX_IFMA static inline __m512i mul8_ifma(__m512i x, const ifma_consts &k) {
  __m512i zero = _mm512_setzero_si512();
  __m512i q = _mm512_madd52hi_epu64(zero, x, k.s);
  __m512i r = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(zero, x, k.f), q, k.neg_p);
  r = _mm512_and_si512(r, k.mask);
  return _mm512_mask_sub_epi64(r, _mm512_cmpge_epu64_mask(r, k.p), r, k.p);
}

// The same product reaches past 2^51 when every x is below p: then
// x*f/p - q < 1 + x/2^52, so r < p + (p-1)*p/2^52, which stays below 2^52
// (the remainder taken modulo 2^52 is r itself) while p*(2^52 + p) <= 2^104,
// up to p = 0.618...*2^52. The Montgomery stage's lanes (whose values are all
// below p) take it below IFMA52_REACH (simd_mont.h), a round bound under
// that one. The constants of that product from those of the 64-bit lanes
// (floor(f*2^52/p) = floor(floor(f*2^64/p) / 2^12)).
QX_IFMA static inline ifma_consts ifma_load_wide(uint64_t f, uint64_t shoup64, uint64_t p) {
  return ifma_load_of(f, shoup64 >> 12, p);
}


// ---- Montgomery products in lanes, any odd p < 2^64 ------------------------
// x*f mod p as the Montgomery product x*fm*2^-64 (fm = f*2^64 mod p): with
// h = the high word of x*fm and m = x*fmpinv mod 2^64, m*p has the low word
// of x*fm, so h - (the high word of m*p) is the product, in (-p, p); p is
// added where it is negative (montgomery64.h). Exact for every 64-bit x.
// The high words come from four 32x32->64 products each: with x = x1:x0,
// y = y1:y0, t = x1*y0 + x0*y0/2^32 and u = x0*y1 + t mod 2^32 stay below
// 2^64, and the high word is x1*y1 + t/2^32 + u/2^32. In AVX-512 the high
// word comes from six 52-bit multiply-adds instead (mulhi64_avx512).

// The constants of the products by one factor, 4 lanes each.
struct mont_lanes4 {
  __m256i fm, fm_hi, fmpinv, fmpinv_hi, p, p_hi, sign;
};

QX_AVX2 static inline __m256i mulhi64_avx2(__m256i x, __m256i y, __m256i y_hi) {
  __m256i x_hi = _mm256_srli_epi64(x, 32), low32 = _mm256_srli_epi64(_mm256_cmpeq_epi64(x, x), 32);
  __m256i t = _mm256_add_epi64(_mm256_mul_epu32(x_hi, y), _mm256_srli_epi64(_mm256_mul_epu32(x, y), 32));
  __m256i u = _mm256_add_epi64(_mm256_mul_epu32(x, y_hi), _mm256_and_si256(t, low32));
  __m256i h = _mm256_add_epi64(_mm256_mul_epu32(x_hi, y_hi), _mm256_srli_epi64(t, 32));
  return _mm256_add_epi64(h, _mm256_srli_epi64(u, 32));
}

QX_AVX2 static inline mont_lanes4 mont_load_avx2(const mulmod8_fixed &c) {
  mont_lanes4 k;
  k.fm = _mm256_set1_epi64x((long long)c.fm);
  k.fm_hi = _mm256_set1_epi64x((long long)(c.fm >> 32));
  k.fmpinv = _mm256_set1_epi64x((long long)c.fmpinv);
  k.fmpinv_hi = _mm256_set1_epi64x((long long)(c.fmpinv >> 32));
  k.p = _mm256_set1_epi64x((long long)c.p);
  k.p_hi = _mm256_set1_epi64x((long long)(c.p >> 32));
  k.sign = _mm256_set1_epi64x((long long)(UINT64_C(1) << 63));
  return k;
}

QX_AVX2 static inline __m256i mont4_avx2(__m256i x, const mont_lanes4 &k) {
  __m256i h = mulhi64_avx2(x, k.fm, k.fm_hi);
  __m256i m = mullo64(x, k.fmpinv, k.fmpinv_hi);
  __m256i mh = mulhi64_avx2(m, k.p, k.p_hi);
  __m256i below = _mm256_cmpgt_epi64(_mm256_xor_si256(mh, k.sign), _mm256_xor_si256(h, k.sign));  // h < mh
  return _mm256_add_epi64(_mm256_sub_epi64(h, mh), _mm256_and_si256(below, k.p));
}

// The AVX-512 lanes run in the IFMA form alone, so they may use IFMA.
#define QX_AVX512M __attribute__((target("avx512f,avx512dq,avx512ifma")))

// 8 lanes; the zero-masked forms, as in bitmap_probe.cpp (GCC 12's unmasked
// ones start from an undefined value and draw -Wmaybe-uninitialized). The
// _hi constants are the factors' top 12 bits (y >> 52).
struct mont_lanes8 {
  __m512i fm, fm_hi, fmpinv, p, p_hi, f, s, s_hi;
};

// The high word of x*y for 64-bit x, y, y_hi = y >> 52, by 52-bit
// multiply-adds (which read the low 52 bits of their operands): with
// x = xh*2^52 + xl, y = yh*2^52 + yl (xh, yh < 2^12), floor(x*y/2^52) is
// 2^52*a + b for a = xh*yh + hi(xh*yl) + hi(xl*yh) and b = hi(xl*yl) +
// lo(xh*yl) + lo(xl*yh) (below 3*2^52), hi and lo the two 52-bit halves of
// a product; the high word is then a*2^40 + b/2^12. Six products against
// four 32x32 ones with nine additions, shifts and masks: 0.40 against 0.44
// ns a Shoup product here.
QX_AVX512M static inline __m512i mulhi64_avx512(__m512i x, __m512i y, __m512i y_hi) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i x_hi = _mm512_maskz_srli_epi64(0xFF, x, 52);
  __m512i b = _mm512_madd52hi_epu64(zero, x, y);
  b = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(b, x_hi, y), x, y_hi);
  __m512i a = _mm512_madd52lo_epu64(zero, x_hi, y_hi);
  a = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(a, x_hi, y), x, y_hi);
  return _mm512_add_epi64(_mm512_maskz_slli_epi64(0xFF, a, 40), _mm512_maskz_srli_epi64(0xFF, b, 12));
}

QX_AVX512M static inline mont_lanes8 mont_load_avx512(const mulmod8_fixed &c) {
  mont_lanes8 k;
  k.fm = _mm512_set1_epi64((long long)c.fm);
  k.fm_hi = _mm512_set1_epi64((long long)(c.fm >> 52));
  k.fmpinv = _mm512_set1_epi64((long long)c.fmpinv);
  k.p = _mm512_set1_epi64((long long)c.p);
  k.p_hi = _mm512_set1_epi64((long long)(c.p >> 52));
  k.f = _mm512_set1_epi64((long long)c.f);
  k.s = _mm512_set1_epi64((long long)c.shoup64);
  k.s_hi = _mm512_set1_epi64((long long)(c.shoup64 >> 52));
  return k;
}

QX_AVX512M static inline __m512i mont8_avx512(__m512i x, const mont_lanes8 &k) {
  __m512i h = mulhi64_avx512(x, k.fm, k.fm_hi);
  __m512i mh = mulhi64_avx512(_mm512_maskz_mullo_epi64(0xFF, x, k.fmpinv), k.p, k.p_hi);
  __m512i r = _mm512_sub_epi64(h, mh);
  return _mm512_mask_add_epi64(r, _mm512_cmplt_epu64_mask(h, mh), r, k.p);
}

// Below 2^63 Shoup's product in 64 bits (mul_shoup64) measures faster, with
// one high word to make instead of two: q = the high word of x*shoup64, r =
// x*f - q*p mod 2^64 in [0, 2p); the lesser of r and r - p (which wraps
// past r where r < p) ends it.
QX_AVX512M static inline __m512i shoup8_avx512(__m512i x, const mont_lanes8 &k) {
  __m512i q = mulhi64_avx512(x, k.s, k.s_hi);
  __m512i r = _mm512_sub_epi64(_mm512_maskz_mullo_epi64(0xFF, x, k.f), _mm512_maskz_mullo_epi64(0xFF, q, k.p));
  return _mm512_maskz_min_epu64(0xFF, r, _mm512_sub_epi64(r, k.p));
}

// The 8-lane product of the AVX-512 form: Shoup's below 2^63 (Shoup), else
// Montgomery's.
template <bool Shoup>
QX_AVX512M static inline __m512i wide8_avx512(__m512i x, const mont_lanes8 &k) {
  return Shoup ? shoup8_avx512(x, k) : mont8_avx512(x, k);
}

// The AVX-512 form's products for the Montgomery stage as objects made from
// the constants of one factor: the 52-bit product below IFMA52_REACH
// (ifma52_wide), Shoup's below 2^63 and Montgomery's above (wide_avx512).
struct ifma52_wide {
  ifma_consts k;
  QX_AVX512M explicit ifma52_wide(const mulmod8_fixed &c) : k(ifma_load_wide(c.f, c.shoup64, c.p)) {}
  QX_AVX512M __m512i operator()(__m512i x) const { return mul8_ifma(x, k); }
};
template <bool Shoup>
struct wide_avx512 {
  mont_lanes8 k;
  QX_AVX512M explicit wide_avx512(const mulmod8_fixed &c) : k(mont_load_avx512(c)) {}
  QX_AVX512M __m512i operator()(__m512i x) const { return wide8_avx512<Shoup>(x, k); }
};

#endif  // QX_SIMD_X86
