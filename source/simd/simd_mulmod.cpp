// Products by a fixed factor modulo p in 8 lanes: the scalar reference, the
// AVX2 form and the AVX-512 IFMA form, and the choice among them from the
// processor's features.
//
// Why each form is exact (Q = floor(x*f/p) the true quotient, x, f < p):
// - Shoup's method with s = floor(f*2^w/p) and x < 2^w: q = floor(x*s/2^w)
//   is Q or Q - 1, because x*f/p - x*s/2^w < x/2^w <= 1. So r = x*f - q*p is
//   in [0, 2p) and one subtraction of p ends it. The remainder is taken
//   modulo 2^64 (scalar, w = 64: needs 2p <= 2^64), in 64-bit lanes (AVX2,
//   w = 32, p < 2^32) or modulo 2^52 (IFMA, w = 52: needs 2p <= 2^52, that is
//   p <= 2^51; p prime gives p < 2^51).
// - The AVX2 double estimate for p < 2^50: x converts exactly (x < 2^52),
//   f/p and x*(f/p) each round once, a relative error below 2^-51 in all, so
//   below 1/2 absolute for x*f/p < 2^50; rounding to an integer (adding 2^52)
//   moves it by at most 1. q is then Q - 1, Q or Q + 1, r = x*f - q*p lies in
//   [-p, 2p) and is taken modulo 2^64; one addition or subtraction of p ends
//   it. This holds under rounding to nearest and toward zero.
#include "simd/simd_mulmod.h"

#include <cstdlib>
#include <cstring>

#include "simd/simd_x86.h"

const char *simd_form_name(simd_form form) {
  switch (form) {
    case SIMD_AVX2: return "avx2";
    case SIMD_IFMA: return "avx512ifma";
    default: return "scalar";
  }
}

bool simd_form_parse(const char *name, simd_form *form) {
  for (int f = 0; f < SIMD_FORMS; f++)
    if (strcmp(name, simd_form_name((simd_form)f)) == 0) {
      *form = (simd_form)f;
      return true;
    }
  return false;
}

bool simd_form_available(simd_form form) {
#ifdef QX_SIMD_X86
  __builtin_cpu_init();  // needed when called before the constructors have run
#endif
  switch (form) {
    case SIMD_SCALAR: return true;
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return __builtin_cpu_supports("avx2");
    case SIMD_IFMA:  // every processor with IFMA has DQ, which the 64-bit lanes above 2^51 use
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512ifma");
#endif
    default: return false;
  }
}

namespace {

simd_form fastest_available() {
  return simd_form_available(SIMD_IFMA) ? SIMD_IFMA : simd_form_available(SIMD_AVX2) ? SIMD_AVX2 : SIMD_SCALAR;
}

simd_form sprp2_choice(simd_form best) {
  simd_form f;
  const char *name = getenv("QX_SIMD_FORM");
  if (name != nullptr && simd_form_parse(name, &f) && simd_form_available(f)) return f;
  return best;
}

chosen_forms choose_forms() {
  chosen_forms forms;
  forms.best = fastest_available();
  forms.sprp2 = sprp2_choice(forms.best);
  return forms;
}

}  // namespace

// Process-wide by nature: the processor's features do not change while it
// runs. Made before main, without a guard; read before that (by another
// object's start-up), it is still zero, the scalar form.
const chosen_forms process_forms = choose_forms();

simd_form simd_best_form() { return process_forms.best; }

uint64_t simd_form_limit(simd_form form) {
  switch (form) {
    case SIMD_AVX2: return (uint64_t)1 << 50;
    case SIMD_IFMA: return (uint64_t)1 << 51;
    default: return (uint64_t)1 << 63;
  }
}

// ---- scalar ----------------------------------------------------------------

static void mulmod8_scalar(uint64_t *x, const mulmod8_fixed &c) {
  for (int i = 0; i < 8; i++) x[i] = mul_shoup64(x[i], c);
}

static void mulmodn_scalar(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  for (size_t i = 0; i < n; i++) x[i] = mul_shoup64(x[i], c);
}

template <typename Out>
static inline void steps8_scalar_to(uint64_t *x, Out *out, uint32_t steps, const mulmod8_fixed &c) {
  for (uint32_t s = 0; s < steps; s++) {
    mulmod8_scalar(x, c);
    for (int i = 0; i < 8; i++) out[8 * s + i] = (Out)x[i];
  }
}

static void steps8_scalar(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_scalar_to(x, out, steps, c);
}

static void steps8n_scalar(uint64_t *x, uint32_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_scalar_to(x, out, steps, c);
}

#ifdef QX_SIMD_X86
// ---- AVX2 ------------------------------------------------------------------

// The low halves of the lanes of a and b, in order, as 8 u32.
QX_AVX2 static inline __m256i narrow8_avx2(__m256i a, __m256i b) {
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i lo = _mm256_permutevar8x32_epi32(a, even), hi = _mm256_permutevar8x32_epi32(b, even);
  return _mm256_permute2x128_si256(lo, hi, 0x20);
}

// Each function below for both products of mul4_avx2 (Mul32: p < 2^32).
template <bool Mul32>
QX_AVX2 static void mulmod8_avx2(uint64_t *x, const mulmod8_fixed &c) {
  avx2_consts k = avx2_load(c);
  __m256i a = _mm256_loadu_si256((const __m256i *)x), b = _mm256_loadu_si256((const __m256i *)(x + 4));
  _mm256_storeu_si256((__m256i *)x, mul4_avx2<Mul32>(a, k));
  _mm256_storeu_si256((__m256i *)(x + 4), mul4_avx2<Mul32>(b, k));
}

template <bool Mul32, typename Out>
QX_AVX2 static inline void steps8_avx2_to(uint64_t *x, Out *out, uint32_t steps, const mulmod8_fixed &c) {
  avx2_consts k = avx2_load(c);
  __m256i a = _mm256_loadu_si256((const __m256i *)x), b = _mm256_loadu_si256((const __m256i *)(x + 4));
  for (uint32_t s = 0; s < steps; s++) {
    a = mul4_avx2<Mul32>(a, k);
    b = mul4_avx2<Mul32>(b, k);
    if constexpr (sizeof(Out) == 4) {
      _mm256_storeu_si256((__m256i *)(out + 8 * s), narrow8_avx2(a, b));
    } else {
      _mm256_storeu_si256((__m256i *)(out + 8 * s), a);
      _mm256_storeu_si256((__m256i *)(out + 8 * s + 4), b);
    }
  }
  _mm256_storeu_si256((__m256i *)x, a);
  _mm256_storeu_si256((__m256i *)(x + 4), b);
}

template <bool Mul32>
QX_AVX2 static void steps8_avx2(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_avx2_to<Mul32>(x, out, steps, c);
}

QX_AVX2 static void steps8n_avx2_32(uint64_t *x, uint32_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_avx2_to<true>(x, out, steps, c);
}

template <bool Mul32>
QX_AVX2 static void mulmodn_avx2(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  avx2_consts k = avx2_load(c);
  for (size_t i = 0; i < n; i += 8) {
    __m256i a = _mm256_loadu_si256((const __m256i *)(x + i)), b = _mm256_loadu_si256((const __m256i *)(x + i + 4));
    _mm256_storeu_si256((__m256i *)(x + i), mul4_avx2<Mul32>(a, k));
    _mm256_storeu_si256((__m256i *)(x + i + 4), mul4_avx2<Mul32>(b, k));
  }
}

// ---- AVX-512 IFMA ----------------------------------------------------------

QX_IFMA static void mulmod8_ifma(uint64_t *x, const mulmod8_fixed &c) {
  ifma_consts k = ifma_load(c);
  _mm512_storeu_si512(x, mul8_ifma(_mm512_loadu_si512(x), k));
}

QX_IFMA static void mulmodn_ifma(uint64_t *x, size_t n, const mulmod8_fixed &c) {
  ifma_consts k = ifma_load(c);
  for (size_t i = 0; i < n; i += 8) _mm512_storeu_si512(x + i, mul8_ifma(_mm512_loadu_si512(x + i), k));
}

// The chain of steps carries r unreduced: its low 52 bits are in [0, 2p),
// which Shoup's bound allows as the next x (below 2^52), and the multiply-adds
// read only those bits, so neither the mask nor the subtraction of p lies on
// the chain; they make each stored value alongside.
// One step of such a chain: a times f, unreduced; and the reduced value.
QX_IFMA static inline __m512i ifma_chain_step(__m512i a, __m512i f, __m512i s, const ifma_consts &k) {
  __m512i zero = _mm512_setzero_si512();
  __m512i q = _mm512_madd52hi_epu64(zero, a, s);
  return _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(zero, a, f), q, k.neg_p);
}

QX_IFMA static inline __m512i ifma_reduced(__m512i a, const ifma_consts &k) {
  __m512i r = _mm512_and_si512(a, k.mask);
  return _mm512_mask_sub_epi64(r, _mm512_cmpge_epu64_mask(r, k.p), r, k.p);
}

template <typename Out>
QX_IFMA static inline void ifma_store(Out *out, __m512i r) {
  if constexpr (sizeof(Out) == 4)
    _mm256_storeu_si256((__m256i *)out, _mm512_maskz_cvtepi64_epi32(0xFF, r));  // zero-masked: see bitmap_probe.cpp
  else
    _mm512_storeu_si512(out, r);
}

// With the constants of f^2 the groups 2t and 2t+1 are two chains, each the
// one two groups before times f^2.
template <typename Out>
QX_IFMA static inline void steps8_ifma_to(uint64_t *x, Out *out, uint32_t steps, const mulmod8_fixed &c) {
  ifma_consts k = ifma_load(c);
  __m512i a = _mm512_loadu_si512(x), r = a;
  uint32_t s = 0;
  if (c.f2 != 0 && steps >= 2) {
    __m512i f2 = _mm512_set1_epi64((long long)c.f2), s2 = _mm512_set1_epi64((long long)c.shoup52_2);
    a = ifma_chain_step(a, k.f, k.s, k);
    __m512i b = ifma_chain_step(a, k.f, k.s, k);
    for (;;) {
      ifma_store(out + 8 * s, ifma_reduced(a, k));
      r = ifma_reduced(b, k);
      ifma_store(out + 8 * s + 8, r);
      s += 2;
      if (s + 2 > steps) break;
      a = ifma_chain_step(a, f2, s2, k);
      b = ifma_chain_step(b, f2, s2, k);
    }
    a = b;
  }
  for (; s < steps; s++) {
    a = ifma_chain_step(a, k.f, k.s, k);
    r = ifma_reduced(a, k);
    ifma_store(out + 8 * s, r);
  }
  _mm512_storeu_si512(x, r);
}

QX_IFMA static void steps8_ifma(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_ifma_to(x, out, steps, c);
}

QX_IFMA static void steps8n_ifma(uint64_t *x, uint32_t *out, uint32_t steps, const mulmod8_fixed &c) {
  steps8_ifma_to(x, out, steps, c);
}
#endif  // QX_SIMD_X86

steps8n_fn simd_steps8_narrow(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form) || p > UINT32_MAX) return nullptr;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return steps8n_avx2_32;
    case SIMD_IFMA: return steps8n_ifma;
#endif
    default: return steps8n_scalar;
  }
}

mulmod8_fn simd_mulmod8(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form)) return nullptr;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return p <= UINT32_MAX ? mulmod8_avx2<true> : mulmod8_avx2<false>;
    case SIMD_IFMA: return mulmod8_ifma;
#endif
    default: return mulmod8_scalar;
  }
}

steps8_fn simd_steps8(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form)) return nullptr;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return p <= UINT32_MAX ? steps8_avx2<true> : steps8_avx2<false>;
    case SIMD_IFMA: return steps8_ifma;
#endif
    default: return steps8_scalar;
  }
}

mulmodn_fn simd_mulmodn(simd_form form, uint64_t p) {
  if (!simd_form_available(form) || p >= simd_form_limit(form)) return nullptr;
  switch (form) {
#ifdef QX_SIMD_X86
    case SIMD_AVX2: return p <= UINT32_MAX ? mulmodn_avx2<true> : mulmodn_avx2<false>;
    case SIMD_IFMA: return mulmodn_ifma;
#endif
    default: return mulmodn_scalar;
  }
}
