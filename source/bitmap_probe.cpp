// The scalar, AVX2 and AVX-512 forms of the bitmap probe of bitmap_probe.h.
#include "bitmap_probe.h"

#if !defined(QX_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__) && defined(__has_include)
#if __has_include(<immintrin.h>)
#include <immintrin.h>
// The same macro guards the vector probes and their cases in bitmap_probe8, so without it every
// form gets the scalar probe.
#define QX_PROBE_X86 1
#endif
#endif

static void probe8_scalar(const uint64_t *x, size_t n, const uint64_t *bits, uint32_t mask, uint8_t *masks) {
  for (size_t g = 0; g < n / 8; g++) {
    uint32_t m = 0;
    for (int i = 0; i < 8; i++) {
      // The cast drops the high half before masking: with mask 0xFF, x = 0x100000046 gives b = 70,
      // which is bit 6 of word 1.
      uint32_t b = (uint32_t)x[8 * g + i] & mask;
      m |= (uint32_t)(bits[b / 64] >> (b % 64) & 1) << i;
    }
    masks[g] = (uint8_t)m;
  }
}

#ifdef QX_PROBE_X86
// Four lanes: the map's words gathered by b / 64, shifted by b % 64.
__attribute__((target("avx2"))) static inline uint32_t probe4_avx2(const uint64_t *x, const uint64_t *bits,
                                                                   __m256i mask, __m256i low6, __m256i one) {
  __m256i b = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)x), mask);
  __m256i w = _mm256_i64gather_epi64((const long long *)bits, _mm256_srli_epi64(b, 6), 8);
  // The count must be cut to 0..63 first, since this shift gives 0 for counts of 64 or more.
  __m256i t = _mm256_and_si256(_mm256_srlv_epi64(w, _mm256_and_si256(b, low6)), one);
  // The compare fills a lane with ones where its bit is set, and movemask collects the lanes' top
  // bits, lane 0 into bit 0.
  return (uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(t, one)));
}

__attribute__((target("avx2"))) static void probe8_avx2(const uint64_t *x, size_t n, const uint64_t *bits,
                                                        uint32_t mask, uint8_t *masks) {
  // mask is unsigned and widens with a zero high half, so the AND in probe4_avx2 also clears the
  // high 32 bits, as the scalar cast does.
  const __m256i vmask = _mm256_set1_epi64x(mask), low6 = _mm256_set1_epi64x(63), one = _mm256_set1_epi64x(1);
  for (size_t g = 0; g < n / 8; g++)
    masks[g] = (uint8_t)(probe4_avx2(x + 8 * g, bits, vmask, low6, one) |
                         probe4_avx2(x + 8 * g + 4, bits, vmask, low6, one) << 4);
}

__attribute__((target("avx512f"))) static void probe8_avx512(const uint64_t *x, size_t n, const uint64_t *bits,
                                                             uint32_t mask, uint8_t *masks) {
  const __m512i vmask = _mm512_set1_epi64(mask), low6 = _mm512_set1_epi64(63), one = _mm512_set1_epi64(1),
                zero = _mm512_setzero_si512();
  for (size_t g = 0; g < n / 8; g++) {
    // the zero-masked forms: GCC 12's unmasked ones start from an undefined
    // value and draw -Wmaybe-uninitialized
    __m512i b = _mm512_and_si512(_mm512_loadu_si512(x + 8 * g), vmask);
    __m512i w = _mm512_mask_i64gather_epi64(zero, 0xFF, _mm512_maskz_srli_epi64(0xFF, b, 6), (const long long *)bits, 8);
    // The test sets a lane's mask bit where the AND with one is nonzero, which takes the place of
    // AVX2's compare and movemask.
    masks[g] = (uint8_t)_mm512_test_epi64_mask(_mm512_maskz_srlv_epi64(0xFF, w, _mm512_and_si512(b, low6)), one);
  }
}
#endif

probe8_fn bitmap_probe8(simd_form form) {
  if (!simd_form_available(form)) return probe8_scalar;
  switch (form) {
#ifdef QX_PROBE_X86
    case SIMD_AVX2: return probe8_avx2;
    // The probe multiplies nothing, so AVX-512F instructions are enough for this form.
    case SIMD_IFMA: return probe8_avx512;
#endif
    default: return probe8_scalar;
  }
}
