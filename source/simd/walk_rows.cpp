// The walk's rows (walk_rows.h) in the AVX-512 IFMA and AVX2 forms: the
// lanes stay in registers from row to row, the comparison of a row is one
// mask (IFMA) or one movemask (AVX2) of all of them.
#include "simd/walk_rows.h"

#include "simd/simd_x86.h"

#ifdef QX_SIMD_X86
namespace {

// The lanes of one row at most the bound, by their mask.
inline void record(const uint64_t *v, uint64_t mask, uint32_t r, walk_hit *hits, size_t &k) {
  for (; mask; mask &= mask - 1) {
    uint32_t i = (uint32_t)__builtin_ctzll(mask);
    hits[k++] = walk_hit{r, i, v[i]};
  }
}

// G groups of 8 lanes in zmm registers, each row compared as it is made.
template <int G>
QX_IFMA void rows_ifma(uint64_t *x, uint32_t rows, const mulmod8_fixed &c, uint64_t bound, walk_hit *hits,
                       size_t cap, uint32_t *row, size_t *found) {
  const ifma_consts k = ifma_load(c);
  const __m512i b = _mm512_set1_epi64((long long)bound);
  __m512i v[G];
  for (int g = 0; g < G; g++) v[g] = _mm512_loadu_si512(x + 8 * g);
  uint32_t r = *row;
  size_t n = *found;
  for (; r < rows && cap - n >= 8 * G; r++) {
    uint64_t low = 0;
    for (int g = 0; g < G; g++) low |= (uint64_t)_mm512_cmple_epu64_mask(v[g], b) << (8 * g);
    if (__builtin_expect(low != 0, 0)) {
      for (int g = 0; g < G; g++) _mm512_storeu_si512(x + 8 * g, v[g]);
      record(x, low, r, hits, n);
    }
    for (int g = 0; g < G; g++) v[g] = mul8_ifma(v[g], k);
  }
  for (int g = 0; g < G; g++) _mm512_storeu_si512(x + 8 * g, v[g]);
  *row = r;
  *found = n;
}

QX_IFMA void walk_rows_ifma(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                            walk_hit *hits, size_t cap, uint32_t *row, size_t *found) {
  if (n == 8)
    rows_ifma<1>(x, rows, c, bound, hits, cap, row, found);
  else
    rows_ifma<8>(x, rows, c, bound, hits, cap, row, found);
}

// The lanes in memory, 4 a register, each row made and compared in one
// pass; the values are below 2^50, so the signed comparison is the
// unsigned one. The row's mask of lanes above the bound is built 4 lanes
// at a time.
template <bool Mul32>
QX_AVX2 void walk_rows_avx2(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                            walk_hit *hits, size_t cap, uint32_t *row, size_t *found) {
  const avx2_consts k = avx2_load(c);
  const __m256i b = _mm256_set1_epi64x((long long)bound);
  uint32_t r = *row;
  size_t m = *found;
  if (r >= rows) return;
  uint64_t above = 0;
  for (size_t i = 0; i < n; i += 4)
    above |= (uint64_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_loadu_si256((const __m256i *)(x + i)), b))) << i;
  const uint64_t all = n == 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1;
  for (;;) {
    if (cap - m < n) break;
    if (__builtin_expect(above != all, 0)) record(x, ~above & all, r, hits, m);
    if (++r == rows) break;
    above = 0;
    for (size_t i = 0; i < n; i += 4) {
      __m256i v = mul4_avx2<Mul32>(_mm256_loadu_si256((const __m256i *)(x + i)), k);
      _mm256_storeu_si256((__m256i *)(x + i), v);
      above |= (uint64_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(v, b))) << i;
    }
  }
  *row = r;
  *found = m;
}

}  // namespace
#endif

walk_rows_fn simd_walk_rows(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form)) return nullptr;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return p <= UINT32_MAX ? walk_rows_avx2<true> : walk_rows_avx2<false>;
    case SIMD_IFMA: return walk_rows_ifma;
#endif
    default: return nullptr;
  }
}
