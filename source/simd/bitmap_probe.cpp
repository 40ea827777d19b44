// The scalar, AVX2 and AVX-512 forms of the bitmap probe of bitmap_probe.h.
#include "simd/bitmap_probe.h"

#include "simd/simd_mont.h"
#include "simd/simd_x86.h"

// Tests many 64-bit values against a bitmap in groups of 8 and writes one mask byte per group,
// either for values already in memory or while producing rows of successive products. The scalar
// functions define the result, and the vector ones repeat the same index arithmetic in 4 or 8
// lanes. The row loops are templates over a product object built once from the constants, so one
// loop serves several multiplications. The selectors at the end return a plain function pointer by
// form and, for one of them, by the size of p; callers then run the whole block through that
// pointer.
static inline uint32_t probe_bit(uint64_t x, const uint64_t *bits, uint32_t mask) {
  // The cast drops the high 32 bits before the mask is applied. With mask 1023, x = 200 gives b =
  // 200, which is bit 8 of word 3.
  uint32_t b = (uint32_t)x & mask;
  return (uint32_t)(bits[b / 64] >> (b % 64) & 1);
}

// Value i of a group lands in bit i of its byte. Only whole groups are read, so with n = 20 the
// last 4 values would get no mask.
static void probe8_scalar(const uint64_t *x, size_t n, const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  for (size_t g = 0; g < n / 8; g++) {
    uint32_t m = 0;
    for (int i = 0; i < 8; i++) m |= probe_bit(x[8 * g + i], bits, mask) << i;
    masks[g] = (uint8_t)m;
  }
}

// The rows of giant_rows_fn: row 0 is x, row r the one before times f.
static void giant_rows_scalar(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows, const mulmod8_fixed &c,
                              const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  for (uint32_t r = 0; r < rows; r++) {
    // Each later row is computed from the row before it in out, so rows must be made in increasing
    // order. The caller provides rows * n words in out and rows * (n / 8) bytes in masks.
    const uint64_t *src = r ? out + (r - 1) * n : x;
    uint64_t *dst = out + r * n;
    for (size_t g = 0; g < n / 8; g++) {
      uint32_t mm = 0;
      for (int i = 0; i < 8; i++) {
        uint64_t v = r ? mul_shoup64(src[8 * g + i], c) : src[8 * g + i];
        dst[8 * g + i] = v;
        mm |= probe_bit(v, bits, mask) << i;
      }
      // With n = 16, row 2 and group 1 write masks[5], the byte for out[40] to out[47].
      masks[r * (n / 8) + g] = (uint8_t)mm;
    }
  }
}

#ifdef QX_SIMD_X86
// Four lanes: the map's words gathered by b / 64, shifted by b % 64.
__attribute__((target("avx2"))) static inline uint32_t probe4_avx2(const uint64_t *x, const uint64_t *bits,
                                                                   __m256i mask, __m256i low6, __m256i one) {
  // The mask was widened from 32 bits without sign, so the high half of each lane becomes zero
  // here, as the cast does in probe_bit.
  __m256i b = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)x), mask);
  __m256i w = _mm256_i64gather_epi64((const long long *)bits, _mm256_srli_epi64(b, 6), 8);
  __m256i t = _mm256_and_si256(_mm256_srlv_epi64(w, _mm256_and_si256(b, low6)), one);
  // movemask reads the top bit of each lane, while the probed bit sits at the bottom; the
  // comparison with one spreads it over the whole lane first.
  return (uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(t, one)));
}

// The mask of a group of 8 values.
__attribute__((target("avx2"))) static inline uint8_t probe8_avx2_group(const uint64_t *x, const uint64_t *bits,
                                                                        __m256i mask, __m256i low6, __m256i one) {
  // The first four values fill bits 0 to 3 and the next four bits 4 to 7, matching the scalar bit
  // order.
  return (uint8_t)(probe4_avx2(x, bits, mask, low6, one) | probe4_avx2(x + 4, bits, mask, low6, one) << 4);
}

__attribute__((target("avx2"))) static void probe8_avx2(const uint64_t *x, size_t n, const uint64_t *bits,
                                                        uint32_t mask, uint8_t *masks) {
  const __m256i vmask = _mm256_set1_epi64x(mask), low6 = _mm256_set1_epi64x(63), one = _mm256_set1_epi64x(1);
  for (size_t g = 0; g < n / 8; g++) masks[g] = probe8_avx2_group(x + 8 * g, bits, vmask, low6, one);
}

// The AVX2 rows, for any product of 4 lanes: Prod made from the constants,
// Prod(x) the product.
template <typename Prod>
__attribute__((target("avx2"))) static inline void rows_avx2(const uint64_t *x, uint64_t *out, size_t n,
                                                             uint32_t rows, const mulmod8_fixed &c,
                                                             const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  const Prod mul(c);
  const __m256i vmask = _mm256_set1_epi64x(mask), low6 = _mm256_set1_epi64x(63), one = _mm256_set1_epi64x(1);
  for (uint32_t r = 0; r < rows; r++) {
    const uint64_t *src = r ? out + (r - 1) * n : x;
    uint64_t *dst = out + r * n;
    for (size_t g = 0; g < n / 8; g++) {
      __m256i a = _mm256_loadu_si256((const __m256i *)(src + 8 * g));
      __m256i b = _mm256_loadu_si256((const __m256i *)(src + 8 * g + 4));
      // Row 0 is stored unmultiplied, so the probes of x itself come out of the same loop as those
      // of the products.
      if (r) {
        a = mul(a);
        b = mul(b);
      }
      _mm256_storeu_si256((__m256i *)(dst + 8 * g), a);
      _mm256_storeu_si256((__m256i *)(dst + 8 * g + 4), b);
      // The probe loads the group again from dst, so both halves must be stored before it runs.
      masks[r * (n / 8) + g] = probe8_avx2_group(dst + 8 * g, bits, vmask, low6, one);
    }
  }
}

// The product of the lanes below 2^32 (Mul32) or below 2^50.
template <bool Mul32>
struct shoup_avx2 {
  avx2_consts k;
  QX_AVX2 explicit shoup_avx2(const mulmod8_fixed &c) : k(avx2_load(c)) {}
  QX_AVX2 __m256i operator()(__m256i x) const { return mul4_avx2<Mul32>(x, k); }
};

// The Montgomery product (simd_mont.h), for odd p above 2^32.
struct mont_avx2 {
  mont_lanes4 k;
  QX_AVX2 explicit mont_avx2(const mulmod8_fixed &c) : k(mont_load_avx2(c)) {}
  QX_AVX2 __m256i operator()(__m256i x) const { return mont4_avx2(x, k); }
};

// Gives the template loop the exact signature of giant_rows_fn, so that bitmap_giant_rows can
// return its address.
template <bool Mul32>
QX_AVX2 static void giant_rows_avx2(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows, const mulmod8_fixed &c,
                                    const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  rows_avx2<shoup_avx2<Mul32>>(x, out, n, rows, c, bits, mask, masks);
}

QX_AVX2 static void giant_rows_mont_avx2(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows,
                                         const mulmod8_fixed &c, const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  rows_avx2<mont_avx2>(x, out, n, rows, c, bits, mask, masks);
}

// The mask of the 8 values of v: the map's words gathered by b / 64, shifted
// by b % 64. The zero-masked forms: GCC 12's unmasked ones start from an
// undefined value and draw -Wmaybe-uninitialized.
__attribute__((target("avx512f"))) static inline uint8_t probe8_avx512_vec(__m512i v, const uint64_t *bits,
                                                                          __m512i mask, __m512i low6, __m512i one) {
  __m512i b = _mm512_and_si512(v, mask);
  __m512i w = _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xFF, _mm512_maskz_srli_epi64(0xFF, b, 6),
                                          (const long long *)bits, 8);
  // The test yields one mask bit per lane directly, so no comparison and movemask are needed as in
  // probe4_avx2.
  return (uint8_t)_mm512_test_epi64_mask(_mm512_maskz_srlv_epi64(0xFF, w, _mm512_and_si512(b, low6)), one);
}

__attribute__((target("avx512f"))) static void probe8_avx512(const uint64_t *x, size_t n, const uint64_t *bits,
                                                             uint32_t mask, uint8_t *masks) {
  const __m512i vmask = _mm512_set1_epi64(mask), low6 = _mm512_set1_epi64(63), one = _mm512_set1_epi64(1);
  for (size_t g = 0; g < n / 8; g++) masks[g] = probe8_avx512_vec(_mm512_loadu_si512(x + 8 * g), bits, vmask, low6, one);
}

// The AVX-512 rows, for any product of 8 lanes, as rows_avx2. Compiled for
// the three sets every processor with IFMA has; each product uses its own.
#define QX_ROWS512 __attribute__((target("avx512f,avx512dq,avx512ifma")))
template <typename Prod>
QX_ROWS512 static inline void rows_avx512(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows,
                                          const mulmod8_fixed &c, const uint64_t *bits, uint32_t mask,
                                          uint8_t *masks) {
  const Prod mul(c);
  const __m512i vmask = _mm512_set1_epi64(mask), low6 = _mm512_set1_epi64(63), one = _mm512_set1_epi64(1);
  for (uint32_t r = 0; r < rows; r++) {
    const uint64_t *src = r ? out + (r - 1) * n : x;
    uint64_t *dst = out + r * n;
    for (size_t g = 0; g < n / 8; g++) {
      __m512i v = _mm512_loadu_si512(src + 8 * g);
      if (r) v = mul(v);
      _mm512_storeu_si512(dst + 8 * g, v);
      // The probe takes the products straight from the register; the store above serves only the
      // next row and the caller.
      masks[r * (n / 8) + g] = probe8_avx512_vec(v, bits, vmask, low6, one);
    }
  }
}

struct ifma_prod {
  ifma_consts k;
  QX_IFMA explicit ifma_prod(const mulmod8_fixed &c) : k(ifma_load(c)) {}
  QX_IFMA __m512i operator()(__m512i x) const { return mul8_ifma(x, k); }
};

QX_ROWS512 static void giant_rows_ifma(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows,
                                       const mulmod8_fixed &c, const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  rows_avx512<ifma_prod>(x, out, n, rows, c, bits, mask, masks);
}

QX_ROWS512 static void giant_rows_mont_avx512(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows,
                                              const mulmod8_fixed &c, const uint64_t *bits, uint32_t mask,
                                              uint8_t *masks) {
  // The selector for these rows is not given p, so the range is decided here, once per call and
  // outside the loops. The tests go upward: below IFMA52_REACH, then below 2^63, then the rest.
  if (c.p < IFMA52_REACH)
    rows_avx512<ifma52_wide>(x, out, n, rows, c, bits, mask, masks);
  else if (c.p < UINT64_C(1) << 63)
    rows_avx512<wide_avx512<true>>(x, out, n, rows, c, bits, mask, masks);
  else
    rows_avx512<wide_avx512<false>>(x, out, n, rows, c, bits, mask, masks);
}
#undef QX_ROWS512
#endif

// A null result means the form has no such rows, the scalar form included, so the caller must test
// the pointer before calling it.
giant_rows_fn bitmap_giant_rows_mont(simd_form form) {
  if (!simd_mont_available(form)) return nullptr;
#ifdef QX_SIMD_X86
  return simd_mont_wide(form) ? giant_rows_mont_avx512 : giant_rows_mont_avx2;
#else
  return nullptr;
#endif
}

// The pointer returned depends on p and must not be kept for a prime of another range. A p at or
// above the form's limit gets the scalar rows, whatever the form.
giant_rows_fn bitmap_giant_rows(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form)) return giant_rows_scalar;
  switch (form) {
#ifdef QX_SIMD_X86
    // The 32-bit product needs every lane below 2^32, which holds for p up to 4294967295 because
    // the values are residues; a larger p takes the other instance.
    case SIMD_AVX2: return p <= UINT32_MAX ? giant_rows_avx2<true> : giant_rows_avx2<false>;
    case SIMD_IFMA: return giant_rows_ifma;
#endif
    default: return giant_rows_scalar;
  }
}

// No p is needed, since a probe alone multiplies nothing. Unlike bitmap_giant_rows_mont, this
// selector falls back to the scalar function and does not return null.
probe8_fn bitmap_probe8(simd_form form) {
  if (!simd_form_available(form)) return probe8_scalar;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return probe8_avx2;
    case SIMD_IFMA: return probe8_avx512;
#endif
    default: return probe8_scalar;
  }
}
