// The scalar, AVX2 and AVX-512 forms of window_probe.h.
#include "simd/window_probe.h"

#include "simd/simd_x86.h"

// Flags the values that lie outside the open interval (low, high), packing eight flags into each
// mask byte, and returns whether any flag was set. simd_window8 picks one of three loops that give
// the same masks, two of them built only for x86. The loops share no state and take n / 8 whole
// groups, so n = 0 writes no mask and returns false.
static bool window8_scalar(const uint64_t *x, size_t n, uint64_t low, uint64_t high, uint8_t *masks) {
  uint32_t any = 0;
  for (size_t g = 0; g < n / 8; g++) {
    uint32_t m = 0;
    for (int i = 0; i < 8; i++) m |= (uint32_t)(x[8 * g + i] <= low || x[8 * g + i] >= high) << i;
    masks[g] = (uint8_t)m;
    any |= m;
  }
  return any != 0;
}

#ifdef QX_SIMD_X86
// Unsigned order by the signed compare of the values with their top bit flipped.
QX_AVX2 static inline uint32_t middle4_avx2(const uint64_t *x, __m256i low, __m256i high, __m256i top) {
  __m256i v = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)x), top);
  // A lane is set when it is strictly inside, and low and high must arrive with their top bits
  // already flipped like v. With low = 5 and high = 90, the values 5 and 90 give 0 and 6 gives 1.
  __m256i mid = _mm256_and_si256(_mm256_cmpgt_epi64(v, low), _mm256_cmpgt_epi64(high, v));
  return (uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(mid));
}

QX_AVX2 static bool window8_avx2(const uint64_t *x, size_t n, uint64_t low, uint64_t high, uint8_t *masks) {
  const __m256i top = _mm256_set1_epi64x((long long)(UINT64_C(1) << 63));
  const __m256i lo = _mm256_xor_si256(_mm256_set1_epi64x((long long)low), top);
  const __m256i hi = _mm256_xor_si256(_mm256_set1_epi64x((long long)high), top);
  uint32_t any = 0;
  for (size_t g = 0; g < n / 8; g++) {
    uint32_t mid = middle4_avx2(x + 8 * g, lo, hi, top) | middle4_avx2(x + 8 * g + 4, lo, hi, top) << 4;
    // Inside becomes flagged here: mid = 0xfe gives the mask 0x01. The cast drops the ones that ~
    // sets above bit 7; without the 0xff below, those ones would make any nonzero for every group.
    masks[g] = (uint8_t)~mid;
    any |= ~mid & 0xff;
  }
  return any != 0;
}

__attribute__((target("avx512f"))) static bool window8_avx512(const uint64_t *x, size_t n, uint64_t low,
                                                             uint64_t high, uint8_t *masks) {
  const __m512i lo = _mm512_set1_epi64((long long)low), hi = _mm512_set1_epi64((long long)high);
  uint32_t any = 0;
  for (size_t g = 0; g < n / 8; g++) {
    __m512i v = _mm512_loadu_si512(x + 8 * g);
    __mmask8 m = (__mmask8)(_mm512_cmple_epu64_mask(v, lo) | _mm512_cmpge_epu64_mask(v, hi));
    masks[g] = (uint8_t)m;
    any |= m;
  }
  return any != 0;
}
#endif  // QX_SIMD_X86

window8_fn simd_window8(simd_form form) {
  if (!simd_form_available(form)) return window8_scalar;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return window8_avx2;
    case SIMD_IFMA: return window8_avx512;
#endif
    default: return window8_scalar;
  }
}
