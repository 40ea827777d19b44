// The walk's rows (walk_rows.h) in the AVX-512 IFMA and AVX2 forms: the
// lanes stay in registers from row to row, the comparison of a row is one
// mask (IFMA) or one movemask (AVX2) of all of them. The same loops take
// the primes above the forms' limits with the Montgomery stage's products
// (simd_mont.h).
#include "simd/walk_rows.h"

#include <type_traits>

#include "simd/simd_mont.h"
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

// The products of one row of 8 lanes: IFMA's below 2^51, and above it
// those of the Montgomery stage (simd_x86.h: the 52-bit product below
// IFMA52_REACH, Shoup's below 2^63, Montgomery's above; every processor with
// IFMA has DQ).
#define QX_WALK512 __attribute__((target("avx512f,avx512ifma,avx512dq")))
QX_WALK512 inline ifma_consts load512(const mulmod8_fixed &c, const ifma_consts *) { return ifma_load(c); }
template <typename Prod>
QX_WALK512 inline Prod load512(const mulmod8_fixed &c, const Prod *) { return Prod(c); }
QX_WALK512 inline __m512i mul512(__m512i v, const ifma_consts &k) { return mul8_ifma(v, k); }
template <typename Prod>
QX_WALK512 inline __m512i mul512(__m512i v, const Prod &k) { return k(v); }

// G groups of 8 lanes in zmm registers, each row compared as it is made;
// K the constants of the product.
template <int G, typename K>
QX_WALK512 void rows_ifma(uint64_t *x, uint32_t rows, const mulmod8_fixed &c, uint64_t bound, walk_hit *hits,
                          size_t cap, uint32_t *row, size_t *found) {
  const K k = load512(c, (const K *)nullptr);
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
    for (int g = 0; g < G; g++) v[g] = mul512(v[g], k);
  }
  for (int g = 0; g < G; g++) _mm512_storeu_si512(x + 8 * g, v[g]);
  *row = r;
  *found = n;
}

template <typename K>
QX_WALK512 void walk_rows_ifma(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                               walk_hit *hits, size_t cap, uint32_t *row, size_t *found) {
  if (n == 8)
    rows_ifma<1, K>(x, rows, c, bound, hits, cap, row, found);
  else
    rows_ifma<8, K>(x, rows, c, bound, hits, cap, row, found);
}

QX_WALK512 void walk_rows_wide(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                               walk_hit *hits, size_t cap, uint32_t *row, size_t *found) {
  if (c.p < IFMA52_REACH)
    walk_rows_ifma<ifma52_wide>(x, n, rows, c, bound, hits, cap, row, found);
  else if (c.p < UINT64_C(1) << 63)
    walk_rows_ifma<wide_avx512<true>>(x, n, rows, c, bound, hits, cap, row, found);
  else
    walk_rows_ifma<wide_avx512<false>>(x, n, rows, c, bound, hits, cap, row, found);
}

// The AVX2 products of 4 lanes: Shoup's in 32 bits or the double estimate
// below the form's limit, Montgomery's above it.
QX_AVX2 inline avx2_consts load256(const mulmod8_fixed &c, const avx2_consts *) { return avx2_load(c); }
QX_AVX2 inline mont_lanes4 load256(const mulmod8_fixed &c, const mont_lanes4 *) { return mont_load_avx2(c); }
template <bool Mul32>
QX_AVX2 inline __m256i mul256(__m256i v, const avx2_consts &k) { return mul4_avx2<Mul32>(v, k); }
template <bool>
QX_AVX2 inline __m256i mul256(__m256i v, const mont_lanes4 &k) { return mont4_avx2(v, k); }

// The lanes in memory, 4 a register, each row made and compared in one
// pass; below 2^50 the signed comparison is the unsigned one, above it the
// values and the bound have their top bits flipped (the sign flip s). The
// row's mask of lanes above the bound is built 4 lanes at a time.
template <bool Mul32, typename K = avx2_consts>
QX_AVX2 void walk_rows_avx2(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                            walk_hit *hits, size_t cap, uint32_t *row, size_t *found) {
  const K k = load256(c, (const K *)nullptr);
  const bool wide = std::is_same<K, mont_lanes4>::value;
  const __m256i s = _mm256_set1_epi64x(wide ? (long long)(UINT64_C(1) << 63) : 0);
  const __m256i b = _mm256_xor_si256(_mm256_set1_epi64x((long long)bound), s);
  uint32_t r = *row;
  size_t m = *found;
  if (r >= rows) return;
  uint64_t above = 0;
  for (size_t i = 0; i < n; i += 4)
    above |= (uint64_t)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(x + i)), s), b))) << i;
  const uint64_t all = n == 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1;
  for (;;) {
    if (cap - m < n) break;
    if (__builtin_expect(above != all, 0)) record(x, ~above & all, r, hits, m);
    if (++r == rows) break;
    above = 0;
    for (size_t i = 0; i < n; i += 4) {
      __m256i v = mul256<Mul32>(_mm256_loadu_si256((const __m256i *)(x + i)), k);
      _mm256_storeu_si256((__m256i *)(x + i), v);
      if (wide) v = _mm256_xor_si256(v, s);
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
    case SIMD_IFMA: return walk_rows_ifma<ifma_consts>;
#endif
    default: return nullptr;
  }
}

walk_rows_fn simd_walk_rows_mont(simd_form form) {
  if (!simd_mont_available(form)) return nullptr;
#ifdef QX_SIMD_X86
  return simd_mont_wide(form) ? walk_rows_wide : walk_rows_avx2<false, mont_lanes4>;
#else
  return nullptr;
#endif
}
