// The Montgomery products in lanes of simd_mont.h: steps and products of
// many values by one factor, and the passes of a batch inversion (products
// of two varying forms), in AVX-512 and in AVX2.
#include "simd/simd_mont.h"

#include "simd/mont_word.h"
#include "simd/simd_x86.h"

static_assert((unsigned __int128)IFMA52_REACH * ((UINT64_C(1) << 52) + IFMA52_REACH) <= (unsigned __int128)1 << 104,
              "the 52-bit remainder stays exact below the reach (simd_x86.h)");

bool simd_mont_wide(simd_form form) { return form == SIMD_IFMA && simd_form_available(SIMD_IFMA); }

bool simd_mont_available(simd_form form) { return form != SIMD_SCALAR && simd_form_available(form); }

#ifdef QX_SIMD_X86
// ---- AVX2 ------------------------------------------------------------------

// A group of 8 values as two halves of 4.
struct half8 {
  __m256i a, b;
};

QX_AVX2 static inline half8 load8_avx2(const uint64_t *x) {
  return {_mm256_loadu_si256((const __m256i *)x), _mm256_loadu_si256((const __m256i *)(x + 4))};
}

QX_AVX2 static inline void store8_avx2(uint64_t *x, half8 v) {
  _mm256_storeu_si256((__m256i *)x, v.a);
  _mm256_storeu_si256((__m256i *)(x + 4), v.b);
}

QX_AVX2 static inline half8 mont8_avx2(half8 v, const mont_lanes4 &k) {
  return {mont4_avx2(v.a, k), mont4_avx2(v.b, k)};
}

QX_AVX2 static void mulmodn_mont_avx2(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  const mont_lanes4 k = mont_load_avx2(c);
  for (size_t i = 0; i < n; i += 8) store8_avx2(x + i, mont8_avx2(load8_avx2(x + i), k));
}

// The constants of the products by a power of f that c also holds (f^2 or,
// Shoup's below 2^63, f^4; its fm = 0 when c has none).
static inline mulmod8_fixed power_of(const mulmod8_fixed &c, uint64_t f, uint64_t fm, uint64_t fmpinv,
                                     uint64_t shoup64) {
  mulmod8_fixed cp = c;
  cp.f = f;
  cp.fm = fm;
  cp.fmpinv = fmpinv;
  cp.shoup64 = shoup64;
  return cp;
}
static inline mulmod8_fixed square_of(const mulmod8_fixed &c) {
  return power_of(c, c.f2, c.fm2, c.fm2pinv, c.shoup64_2);
}
static inline mulmod8_fixed fourth_of(const mulmod8_fixed &c) {
  return power_of(c, c.f4, c.fm4, c.fm4pinv, c.shoup64_4);
}

// With the constants of f^2 the groups 2t and 2t+1 are two chains, each the
// one two groups before times f^2, where one chain waits on each product's
// latency. Each form's steps are this loop (STEPS_TWO_CHAINS: V, load, store,
// mul by k1 and by k2 in the form's own instruction set).
#define STEPS_TWO_CHAINS(V, load, store, mul)  \
  V a = load(x);                               \
  uint32_t s = 0;                              \
  if (c.fm2 != 0 && steps >= 2) {              \
    a = mul(a, k1);                            \
    V b = mul(a, k1);                          \
    for (;;) {                                 \
      store(out + 8 * s, a);                   \
      store(out + 8 * s + 8, b);               \
      s += 2;                                  \
      if (s + 2 > steps) break;                \
      a = mul(a, k2);                          \
      b = mul(b, k2);                          \
    }                                          \
    a = b;                                     \
  }                                            \
  for (; s < steps; s++) {                     \
    a = mul(a, k1);                            \
    store(out + 8 * s, a);                     \
  }                                            \
  store(x, a);

QX_AVX2 static void steps8_mont_avx2(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  const mont_lanes4 k1 = mont_load_avx2(c), k2 = mont_load_avx2(square_of(c));
  STEPS_TWO_CHAINS(half8, load8_avx2, store8_avx2, mont8_avx2)
}

// ---- AVX-512 ---------------------------------------------------------------

QX_AVX512M static inline __m512i load8_avx512(const uint64_t *x) { return _mm512_loadu_si512(x); }
QX_AVX512M static inline void store8_avx512(uint64_t *x, __m512i v) { _mm512_storeu_si512(x, v); }

template <typename Prod>
QX_AVX512M static inline void mulmodn_wide_avx512(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  const Prod mul(c);
  for (size_t i = 0; i < n; i += 8) store8_avx512(x + i, mul(load8_avx512(x + i)));
}

QX_AVX512M static void mulmodn_mont_avx512(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  if (c.p < IFMA52_REACH)
    mulmodn_wide_avx512<ifma52_wide>(x, n, c);
  else if (c.p < UINT64_C(1) << 63)
    mulmodn_wide_avx512<wide_avx512<true>>(x, n, c);
  else
    mulmodn_wide_avx512<wide_avx512<false>>(x, n, c);
}

template <typename Prod>
QX_AVX512M static inline __m512i apply512(__m512i x, const Prod &mul) {
  return mul(x);
}

template <typename Prod>
QX_AVX512M static inline void steps8_wide_avx512(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  const Prod k1(c), k2(square_of(c));
  STEPS_TWO_CHAINS(__m512i, load8_avx512, store8_avx512, apply512)
}

// Steps in four chains by f^4 (groups 4t to 4t+3), from 4 steps on and with
// the constants of f^4, below 2^63: two chains still waited on the products'
// latency (Shoup's: 0.68 against 0.45 ns a value for independent products).
// The last steps, fewer than 4, in one chain.
template <typename Prod>
QX_AVX512M static void steps8_four_avx512(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  const Prod k1(c), k2(square_of(c)), k4(fourth_of(c));
  __m512i x0 = load8_avx512(x);
  __m512i a = k1(x0), b = k2(x0);
  __m512i e = k2(a), d = k2(b);
  uint32_t s = 0;
  for (;;) {
    store8_avx512(out + 8 * s, a);
    store8_avx512(out + 8 * s + 8, b);
    store8_avx512(out + 8 * s + 16, e);
    store8_avx512(out + 8 * s + 24, d);
    s += 4;
    if (s + 4 > steps) break;
    a = k4(a);
    b = k4(b);
    e = k4(e);
    d = k4(d);
  }
  for (; s < steps; s++) {
    d = k1(d);
    store8_avx512(out + 8 * s, d);
  }
  store8_avx512(x, d);
}

template <typename Prod>
QX_AVX512M static void steps8_below63_avx512(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  if (c.fm4 != 0 && steps >= 4)
    steps8_four_avx512<Prod>(x, out, steps, c);
  else
    steps8_wide_avx512<Prod>(x, out, steps, c);
}

QX_AVX512M static void steps8_mont_avx512(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  if (c.p >= UINT64_C(1) << 63)
    steps8_wide_avx512<wide_avx512<false>>(x, out, steps, c);
  else if (c.p < IFMA52_REACH)
    steps8_below63_avx512<ifma52_wide>(x, out, steps, c);
  else
    steps8_below63_avx512<wide_avx512<true>>(x, out, steps, c);
}
#undef STEPS_TWO_CHAINS

// The product of two varying forms in 8 lanes (mont8_avx512 with y's top
// bits and y*pinv made per product).
struct mont_pair8 {
  __m512i p, p_hi, pinv;
};

QX_AVX512M static inline mont_pair8 pair_load_avx512(uint64_t p) {
  return {_mm512_set1_epi64((long long)p), _mm512_set1_epi64((long long)(p >> 52)),
          _mm512_set1_epi64((long long)mont_word::inverse_2_64(p))};
}

QX_AVX512M static inline __m512i mont_pair8_avx512(__m512i x, __m512i y, const mont_pair8 &k) {
  __m512i h = mulhi64_avx512(x, y, _mm512_maskz_srli_epi64(0xFF, y, 52));
  __m512i m = _mm512_maskz_mullo_epi64(0xFF, _mm512_maskz_mullo_epi64(0xFF, x, y), k.pinv);
  __m512i mh = mulhi64_avx512(m, k.p, k.p_hi);
  __m512i r = _mm512_sub_epi64(h, mh);
  return _mm512_mask_add_epi64(r, _mm512_cmplt_epu64_mask(h, mh), r, k.p);
}

QX_AVX512M static inline __m512i set1_avx512(uint64_t x) { return _mm512_set1_epi64((long long)x); }
QX_AVX512M static inline __m512i nonzero_or_avx512(__m512i x, __m512i ones) {
  return _mm512_mask_mov_epi64(x, _mm512_cmpeq_epi64_mask(x, _mm512_setzero_si512()), ones);
}
QX_AVX512M static inline __m512i zero_where_zero_avx512(__m512i r, __m512i x) {
  return _mm512_maskz_mov_epi64(_mm512_cmpneq_epi64_mask(x, _mm512_setzero_si512()), r);
}

// The passes of a batch inversion (simd_mont.h): MONT_CHAINS / 8 vectors a
// block, each chain's state in a register of its own. 32 chains: each
// product of a chain waits on the one before it, whose path is two high
// words of three dependent multiply-adds each and two low products; 4
// vectors in flight hide it.
const int BATCH_VECTORS = MONT_CHAINS / 8;

QX_AVX512M static void batch_forward_avx512(const uint64_t *a, uint64_t *out, size_t blocks, uint64_t p,
                                            uint64_t one, uint64_t *run) {
  const mont_pair8 k = pair_load_avx512(p);
  const __m512i ones = set1_avx512(one);
  __m512i r[BATCH_VECTORS];
  for (int v = 0; v < BATCH_VECTORS; v++) r[v] = load8_avx512(run + 8 * v);
  for (size_t b = 0; b < blocks; b++) {
    const size_t at = (size_t)MONT_CHAINS * b;
    for (int v = 0; v < BATCH_VECTORS; v++) {
      r[v] = mont_pair8_avx512(r[v], nonzero_or_avx512(load8_avx512(a + at + 8 * v), ones), k);
      store8_avx512(out + at + 8 * v, r[v]);
    }
  }
  for (int v = 0; v < BATCH_VECTORS; v++) store8_avx512(run + 8 * v, r[v]);
}

QX_AVX512M static void batch_back_avx512(const uint64_t *a, uint64_t *out, size_t blocks, uint64_t p, uint64_t one,
                                         uint64_t *run) {
  const mont_pair8 k = pair_load_avx512(p);
  const __m512i ones = set1_avx512(one);
  __m512i t[BATCH_VECTORS];
  for (int v = 0; v < BATCH_VECTORS; v++) t[v] = load8_avx512(run + 8 * v);
  for (size_t b = blocks; b-- > 0;) {
    const size_t at = (size_t)MONT_CHAINS * b;
    for (int v = 0; v < BATCH_VECTORS; v++) {
      const __m512i x = load8_avx512(a + at + 8 * v);
      const __m512i before = b ? load8_avx512(out + at + 8 * v - MONT_CHAINS) : ones;
      store8_avx512(out + at + 8 * v, zero_where_zero_avx512(mont_pair8_avx512(t[v], before, k), x));
      t[v] = mont_pair8_avx512(t[v], nonzero_or_avx512(x, ones), k);
    }
  }
  for (int v = 0; v < BATCH_VECTORS; v++) store8_avx512(run + 8 * v, t[v]);
}
#endif  // QX_SIMD_X86

steps8_fn simd_mont_steps8(simd_form form) {
  if (!simd_mont_available(form)) return nullptr;
#ifdef QX_SIMD_X86
  return simd_mont_wide(form) ? steps8_mont_avx512 : steps8_mont_avx2;
#else
  return nullptr;
#endif
}

mulmodn_fn simd_mont_mulmodn(simd_form form) {
  if (!simd_mont_available(form)) return nullptr;
#ifdef QX_SIMD_X86
  return simd_mont_wide(form) ? mulmodn_mont_avx512 : mulmodn_mont_avx2;
#else
  return nullptr;
#endif
}

mont_batch_lanes simd_mont_batch(simd_form form) {
  mont_batch_lanes l;
#ifdef QX_SIMD_X86
  if (simd_mont_wide(form)) {
    l.forward = batch_forward_avx512;
    l.back = batch_back_avx512;
  }
#else
  (void)form;
#endif
  return l;
}
