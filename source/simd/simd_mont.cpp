// The Montgomery products in lanes of simd_mont.h: steps and products of
// many values by one factor, in AVX-512 and in AVX2.
#include "simd/simd_mont.h"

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
