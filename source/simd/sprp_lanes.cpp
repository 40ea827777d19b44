// The lanes of sprp_lanes.h. Each lane runs left-to-right binary powering of
// 2 to n - 1 in Montgomery form (R = 2^64, the subtractive reduction of
// arith/montgomery64.h, exact for every odd n < 2^64): a square per bit and,
// for a bit set, a doubling, which in Montgomery form is x + x less n where
// that reaches n. After the bits above bit j the value is 2^((n-1) >> j);
// at j = s it is 2^d, and from there on only squares follow, so the test
// watches for 1 at j = s and for -1 at 1 <= j <= s.
//
// The lanes of one group of 32 run the same number of steps: from the
// highest top bit among them (a lane with fewer bits squares its 1 first),
// and with the checks from the largest s among them. Groups of 32 rather
// than 8: the steps of one vector wait on each other's latency, those of
// four independent vectors overlap.
#include "simd/sprp_lanes.h"

#include <cstdlib>
#include <cstring>

#include "simd/mont_word.h"
#include "simd/simd_x86.h"

namespace {

// The per-lane constants, made in scalar code: n^-1 mod 2^64 by Newton's
// iteration and the Montgomery form of 1, 2^64 mod n.
const int GROUP = 32;

struct lanes {
  uint64_t n[GROUP], ninv[GROUP], one[GROUP], minus_one[GROUP], e[GROUP], s[GROUP];
  int top, smax;  // highest bit of any e = n - 1, largest s
};

// 2^64 mod n for odd n > 2^20, without a division: the quotient from a
// double-precision estimate (off by at most one, as it is below 2^44), the
// remainder exact in 128 bits and corrected by n either way.
inline uint64_t two64_mod(uint64_t n) {
  uint64_t q = (uint64_t)(18446744073709551616.0 / (double)n);
  __int128 r = ((__int128)1 << 64) - (__int128)((unsigned __int128)q * n);
  if (r < 0) r += n;
  if (r >= (__int128)n) r -= n;
  return (uint64_t)r;
}

void load_lanes(const uint64_t *n, lanes &g) {
  uint64_t all = 0;
  g.smax = 0;
  for (int i = 0; i < GROUP; i++) {
    uint64_t v = n[i];
    g.n[i] = v;
    g.ninv[i] = mont_word::inverse_2_64(v);
    g.one[i] = two64_mod(v);
    g.minus_one[i] = v - g.one[i];
    g.e[i] = v - 1;
    g.s[i] = (uint64_t)__builtin_ctzll(v - 1);
    if ((int)g.s[i] > g.smax) g.smax = (int)g.s[i];
    all |= v - 1;
  }
  g.top = 63 - __builtin_clzll(all);
}

// The groups of n, the last one filled up with copies of its last number;
// each through run(group, its pass).
template <class Run>
void by_groups(const uint64_t *n, size_t count, uint8_t *pass, Run run) {
  size_t i = 0;
  for (; i + GROUP <= count; i += GROUP) run(n + i, pass + i);
  if (i == count) return;
  uint64_t tail[GROUP];
  uint8_t out[GROUP];
  for (size_t j = 0; j < GROUP; j++) tail[j] = n[i + (j < count - i ? j : count - i - 1)];
  run(tail, out);
  memcpy(pass + i, out, count - i);
}

// ---- scalar: the reference -------------------------------------------------

inline uint64_t mont_double(uint64_t x, uint64_t n) {
  uint64_t t = n - x;
  return x >= t ? x - t : x + x;
}

// One step of lane i: the square and, where bit j of e is set, the double
// (chosen by a mask: the bits are random, a branch would miss half the time).
inline uint64_t step_scalar(const lanes &g, int i, uint64_t x, int j) {
  uint64_t y = mont_word::product(x, x, g.n[i], g.ninv[i]);
  uint64_t keep = (g.e[i] >> j & 1) - 1;
  return (y & keep) | (mont_double(y, g.n[i]) & ~keep);
}

void group_scalar(const uint64_t *n, uint8_t *pass) {
  lanes g;
  load_lanes(n, g);
  uint64_t x[GROUP];
  uint8_t ok[GROUP];
  for (int i = 0; i < GROUP; i++) {
    x[i] = g.one[i];
    ok[i] = 0;
  }
  int j = g.top;
  for (; j > g.smax; j--)
    for (int i = 0; i < GROUP; i++) x[i] = step_scalar(g, i, x[i], j);
  for (; j >= 0; j--)
    for (int i = 0; i < GROUP; i++) {
      uint64_t y = x[i] = step_scalar(g, i, x[i], j);
      bool in_tail = (uint64_t)j <= g.s[i];
      ok[i] |= (uint8_t)((in_tail && j >= 1 && y == g.minus_one[i]) || ((uint64_t)j == g.s[i] && y == g.one[i]));
    }
  memcpy(pass, ok, GROUP);
}

void sprp2_scalar(const uint64_t *n, size_t count, uint8_t *pass) { by_groups(n, count, pass, group_scalar); }

#ifdef QX_SIMD_X86
// ---- AVX-512 -----------------------------------------------------------------

// The square's high word by the 52-bit multiply-adds of mulhi64_avx512
// (simd_x86.h; the _hi operands are the top 12 bits), its low word by one
// 64-bit low product.
QX_AVX512M inline __m512i mont_square8(__m512i x, __m512i n, __m512i n_hi, __m512i ninv) {
  __m512i h = mulhi64_avx512(x, x, _mm512_maskz_srli_epi64(0xFF, x, 52));
  __m512i l = _mm512_maskz_mullo_epi64(0xFF, x, x);
  __m512i mh = mulhi64_avx512(_mm512_maskz_mullo_epi64(0xFF, l, ninv), n, n_hi);
  __m512i r = _mm512_sub_epi64(h, mh);
  return _mm512_mask_add_epi64(r, _mm512_cmplt_epu64_mask(h, mh), r, n);
}

// The doubling in the lanes of mask m.
QX_AVX512M inline __m512i mont_double8(__m512i x, __m512i n, __mmask8 m) {
  __m512i t = _mm512_sub_epi64(n, x);
  __m512i d = _mm512_mask_sub_epi64(_mm512_add_epi64(x, x), _mm512_cmpge_epu64_mask(x, t), x, t);
  return _mm512_mask_mov_epi64(x, m, d);
}

// The lanes whose bit j of e is set.
QX_AVX512M inline __mmask8 bit_mask8(__m512i e, int j) {
  return _mm512_test_epi64_mask(e, _mm512_set1_epi64((long long)(UINT64_C(1) << j)));
}

const int V8 = GROUP / 8;

QX_AVX512M void group_avx512(const uint64_t *nv, uint8_t *pass) {
  lanes g;
  load_lanes(nv, g);
  __m512i n[V8], n_hi[V8], ninv[V8], one[V8], minus_one[V8], e[V8], s[V8], x[V8];
  for (int v = 0; v < V8; v++) {
    n[v] = _mm512_loadu_si512(g.n + 8 * v);
    n_hi[v] = _mm512_maskz_srli_epi64(0xFF, n[v], 52);
    ninv[v] = _mm512_loadu_si512(g.ninv + 8 * v);
    one[v] = _mm512_loadu_si512(g.one + 8 * v);
    minus_one[v] = _mm512_loadu_si512(g.minus_one + 8 * v);
    e[v] = _mm512_loadu_si512(g.e + 8 * v);
    s[v] = _mm512_loadu_si512(g.s + 8 * v);
    x[v] = one[v];
  }
  int j = g.top;
  for (; j > g.smax; j--)
    for (int v = 0; v < V8; v++) x[v] = mont_double8(mont_square8(x[v], n[v], n_hi[v], ninv[v]), n[v], bit_mask8(e[v], j));
  __mmask8 ok[V8] = {};
  for (; j >= 0; j--) {
    __m512i jv = _mm512_set1_epi64(j);
    for (int v = 0; v < V8; v++) {
      x[v] = mont_double8(mont_square8(x[v], n[v], n_hi[v], ninv[v]), n[v], bit_mask8(e[v], j));
      __mmask8 tail = _mm512_cmpge_epu64_mask(s[v], jv);
      if (j >= 1) ok[v] |= tail & _mm512_cmpeq_epi64_mask(x[v], minus_one[v]);
      ok[v] |= _mm512_cmpeq_epi64_mask(s[v], jv) & _mm512_cmpeq_epi64_mask(x[v], one[v]);
    }
  }
  for (int i = 0; i < GROUP; i++) pass[i] = (uint8_t)(ok[i / 8] >> (i % 8) & 1);
}

QX_AVX512M void sprp2_avx512(const uint64_t *n, size_t count, uint8_t *pass) {
  by_groups(n, count, pass, group_avx512);
}

// ---- AVX2: the same in two halves of 4 -------------------------------------

QX_AVX2 inline __m256i mont_square4(__m256i x, __m256i n, __m256i n_hi, __m256i ninv, __m256i ninv_hi) {
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFLL), sign = _mm256_set1_epi64x(INT64_MIN);
  __m256i x1 = _mm256_srli_epi64(x, 32);
  __m256i p00 = _mm256_mul_epu32(x, x), p01 = _mm256_mul_epu32(x, x1), p11 = _mm256_mul_epu32(x1, x1);
  __m256i t = _mm256_add_epi64(_mm256_srli_epi64(p00, 32), _mm256_slli_epi64(_mm256_and_si256(p01, low32), 1));
  __m256i h = _mm256_add_epi64(_mm256_add_epi64(p11, _mm256_slli_epi64(_mm256_srli_epi64(p01, 32), 1)),
                               _mm256_srli_epi64(t, 32));
  __m256i l = _mm256_or_si256(_mm256_slli_epi64(t, 32), _mm256_and_si256(p00, low32));
  __m256i mh = mulhi64_avx2(mullo64(l, ninv, ninv_hi), n, n_hi);
  __m256i below = _mm256_cmpgt_epi64(_mm256_xor_si256(mh, sign), _mm256_xor_si256(h, sign));  // h < mh
  return _mm256_add_epi64(_mm256_sub_epi64(h, mh), _mm256_and_si256(below, n));
}

// The doubling in the lanes whose mask word is all ones.
QX_AVX2 inline __m256i mont_double4(__m256i x, __m256i n, __m256i m) {
  const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
  __m256i t = _mm256_sub_epi64(n, x);
  __m256i under = _mm256_cmpgt_epi64(_mm256_xor_si256(t, sign), _mm256_xor_si256(x, sign));  // x < t
  __m256i d = _mm256_blendv_epi8(_mm256_sub_epi64(x, t), _mm256_add_epi64(x, x), under);
  return _mm256_blendv_epi8(x, d, m);
}

struct half4 {
  __m256i n, n_hi, ninv, ninv_hi, one, minus_one, e, s, x;
};

QX_AVX2 inline half4 load_half(const lanes &g, int at) {
  half4 h;
  h.n = _mm256_loadu_si256((const __m256i *)(g.n + at));
  h.n_hi = _mm256_srli_epi64(h.n, 32);
  h.ninv = _mm256_loadu_si256((const __m256i *)(g.ninv + at));
  h.ninv_hi = _mm256_srli_epi64(h.ninv, 32);
  h.one = _mm256_loadu_si256((const __m256i *)(g.one + at));
  h.minus_one = _mm256_loadu_si256((const __m256i *)(g.minus_one + at));
  h.e = _mm256_loadu_si256((const __m256i *)(g.e + at));
  h.s = _mm256_loadu_si256((const __m256i *)(g.s + at));
  h.x = h.one;
  return h;
}

QX_AVX2 inline void step_half(half4 &h, int j) {
  __m256i bit = _mm256_set1_epi64x((long long)(UINT64_C(1) << j));
  __m256i m = _mm256_cmpeq_epi64(_mm256_and_si256(h.e, bit), bit);
  h.x = mont_double4(mont_square4(h.x, h.n, h.n_hi, h.ninv, h.ninv_hi), h.n, m);
}

// The lanes of h that pass at step j, as a mask word per lane.
QX_AVX2 inline __m256i check_half(const half4 &h, int j) {
  __m256i jv = _mm256_set1_epi64x(j);
  __m256i at_s = _mm256_and_si256(_mm256_cmpeq_epi64(h.s, jv), _mm256_cmpeq_epi64(h.x, h.one));
  if (j == 0) return at_s;
  __m256i tail = _mm256_cmpgt_epi64(_mm256_add_epi64(h.s, _mm256_set1_epi64x(1)), jv);  // s >= j
  return _mm256_or_si256(at_s, _mm256_and_si256(tail, _mm256_cmpeq_epi64(h.x, h.minus_one)));
}

const int V4 = GROUP / 4;

QX_AVX2 void group_avx2(const uint64_t *nv, uint8_t *pass) {
  lanes g;
  load_lanes(nv, g);
  half4 h[V4];
  for (int v = 0; v < V4; v++) h[v] = load_half(g, 4 * v);
  int j = g.top;
  for (; j > g.smax; j--)
    for (int v = 0; v < V4; v++) step_half(h[v], j);
  __m256i ok[V4];
  for (int v = 0; v < V4; v++) ok[v] = _mm256_setzero_si256();
  for (; j >= 0; j--)
    for (int v = 0; v < V4; v++) {
      step_half(h[v], j);
      ok[v] = _mm256_or_si256(ok[v], check_half(h[v], j));
    }
  for (int v = 0; v < V4; v++) {
    int m = _mm256_movemask_pd(_mm256_castsi256_pd(ok[v]));
    for (int i = 0; i < 4; i++) pass[4 * v + i] = (uint8_t)(m >> i & 1);
  }
}

QX_AVX2 void sprp2_avx2(const uint64_t *n, size_t count, uint8_t *pass) { by_groups(n, count, pass, group_avx2); }
#endif  // QX_SIMD_X86

}  // namespace

sprp2_fn sprp2_lanes(simd_form form) {
  if (!simd_form_available(form)) return nullptr;
#ifdef QX_SIMD_X86
  if (form == SIMD_IFMA) return sprp2_avx512;
  if (form == SIMD_AVX2) return sprp2_avx2;
#endif
  return sprp2_scalar;
}

simd_form sprp2_form() { return process_forms.sprp2; }

sprp2_fn sprp2_chosen() { return sprp2_lanes(process_forms.sprp2); }
