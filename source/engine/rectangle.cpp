// The rectangle's kernel (rectangle.h): above k_max the lanes of the walk
// (walk_rows.h) stepped by b^(-span) and compared against
// k_max*b^(span-1) (span 1 and the bound k_max where k_max leaves no room
// for more), the rare values below it taken apart into the k and the
// exponent they stand for; at or below k_max, and for p = 2, one exponent
// at a time with every k of the class of t_n.
#include "engine/rectangle.h"

#include <algorithm>

#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"
#include "engine/walk.h"
#include "sieve/sequences.h"

namespace {

const uint32_t LANES_MAX = 64;

// What the kernel reads for one prime and one c.
struct rect_ctx {
  rectangle_state &st;
  const rectangle &r;
  uint64_t p;
  uint32_t ci;
  uint32_t span;
  uint64_t bound;  // k_max*b^(span-1)
};

void add(rect_ctx &x, uint64_t k, uint32_t n) {
  const rectangle &r = x.r;
  x.st.found.push_back(
      rect_solution{k, x.st.prime_index, x.ci, n, term_equals(k, r.base, r.c[x.ci], n, x.p)});
}

// -c mod p.
uint64_t neg_c(int64_t c, uint64_t p) {
  uint64_t a = c < 0 ? (uint64_t)0 - (uint64_t)c : (uint64_t)c;
  a %= p;
  return c > 0 ? (a ? p - a : 0) : a;
}

// One exponent at a time from t = t_(n_min) up to n_last, step(t) =
// t_(n+1) for t = t_n: the k of k_min .. k_max congruent to t_n, b dividing
// none of them.
template <typename Step>
void each_exponent(rect_ctx &x, uint64_t t, uint32_t n_last, Step step) {
  const rectangle &r = x.r;
  const uint64_t p = x.p, low = r.k_min % p;
  for (uint64_t n = r.n_min;; n++) {
    // p <= k_max < 2^63 or p = 2: no sum below passes 2^64
    for (uint64_t k = r.k_min + (t >= low ? t - low : t + p - low); k <= r.k_max; k += p)
      if (k % r.base != 0) add(x, k, (uint32_t)n);
    if (n == n_last) break;
    t = step(t);
  }
}

// A value v = t_n at most the bound: t_(n+i) = v/b^i where b^i divides v,
// and the one quotient that b does not divide is the only k it can be.
void examine(rect_ctx &x, uint64_t v, uint64_t n) {
  const rectangle &r = x.r;
  const uint32_t b = r.base;
  for (uint32_t i = 0; i < x.span && n + i <= r.n_max && v != 0; i++) {
    if (v % b != 0) {
      if (v >= r.k_min && v <= r.k_max) add(x, v, (uint32_t)(n + i));
      return;
    }
    v /= b;
  }
}

// The lanes' first values: lane l holds x0*F^l (F a Montgomery form, the
// values plain residues).
template <uint32_t L>
void fill_starts(const mont64 &c, uint64_t *lane, uint64_t x0, uint64_t F) {
  lane[0] = x0;
  for (uint32_t l = 1; l < 8; l++) lane[l] = mont_mul(c, lane[l - 1], F);
  if (L == 8) return;
  const mont64_factor F8 = mont_factor(c, mont_pow(c, F, 8));
  for (uint32_t l = 8; l < L; l++) lane[l] = mont_mul_fixed(c, lane[l - 8], F8);
}

// The walk of one c in L lanes from x0 = t_(n_min): lane l starts at
// exponent n_min + l*per*span and takes per steps of span exponents.
template <uint32_t L>
void walk_lanes_of(rect_ctx &x, const mont64 &c, uint64_t binv, uint64_t x0, uint64_t blocks, walk_rows_fn rows) {
  const rectangle &r = x.r;
  const uint32_t per = (uint32_t)((blocks + L - 1) / L);
  const uint64_t f = mont_pow(c, binv, x.span), F = mont_pow(c, f, per);
  const uint64_t stride = (uint64_t)per * x.span;
  uint64_t lane[L];
  fill_starts<L>(c, lane, x0, F);
  mulmod8_fixed c8;
  if (rows) mulmod8_fixed_init(c8, from_mont(c, f), c.p);
  const mont64_factor ff = mont_factor(c, f);
  const uint32_t HITS = 4 * LANES_MAX;
  walk_hit hits[HITS];
  for (uint32_t row = 0; row < per;) {
    size_t found = 0;
    if (rows)
      rows(lane, L, per, c8, x.bound, hits, HITS, &row, &found);
    else
      walk_rows_scalar(lane, L, per, x.bound, hits, HITS, &row, &found,
                       [&](uint64_t y) { return mont_mul_fixed(c, y, ff); });
    for (size_t h = 0; h < found; h++)
      examine(x, hits[h].value, r.n_min + hits[h].lane * stride + (uint64_t)hits[h].row * x.span);
  }
}

}  // namespace

rectangle_state::rectangle_state(const rectangle &r) : rect(&r) { set_form(simd_best_form()); }

void rectangle_state::set_form(simd_form f) {
  form = f;
  const bool vec = f != SIMD_SCALAR;
  const uint64_t p32 = UINT32_MAX - 4, p64 = (UINT64_C(1) << 32) + 15;  // primes of each width
  rows_32 = vec ? simd_walk_rows(f, p32) : nullptr;
  rows_64 = vec ? simd_walk_rows(f, p64) : nullptr;
  rows_mont = simd_walk_rows_mont(f);
  vec_limit = simd_form_limit(f);
  slack = f == SIMD_IFMA ? SLACK_IFMA : WALK_SLACK;
}

void rectangle_prime(rectangle_state &st, uint64_t p) {
  const rectangle &r = *st.rect;
  if (r.base % p == 0) {
    // k*b^n+c = c mod p for n > 0, and p does not divide c: n = 0 alone
    if (r.n_min == 0)
      for (uint32_t ci = 0; ci < r.c.size(); ci++) {
        rect_ctx x{st, r, p, ci, 1, 0};
        each_exponent(x, neg_c(r.c[ci], p), 0, [](uint64_t t) { return t; });
      }
    return;
  }
  if (p == 2) {
    // b odd: b^n = 1 and t_n = c mod 2 for every n
    for (uint32_t ci = 0; ci < r.c.size(); ci++) {
      rect_ctx x{st, r, p, ci, 1, 0};
      each_exponent(x, (uint64_t)r.c[ci] & 1, r.n_max, [](uint64_t t) { return t; });
    }
    return;
  }
  const mont64 c = mont64_make(p);
  const uint64_t binv = to_mont(c, invmod64(r.base % p, p));
  const uint64_t u0 = mont_pow(c, binv, r.n_min);  // b^(-n_min)
  const bool above = p > r.k_max;
  uint32_t span = 0;
  uint64_t bound = r.k_max, blocks = 0;
  walk_rows_fn rows = nullptr;
  if (above) {
    span = std::max<uint32_t>(walk_span(p >> (st.slack - WALK_SLACK), r.k_max, r.base), 1);
    for (uint32_t i = 1; i < span; i++) bound *= r.base;
    blocks = ((uint64_t)r.n_max - r.n_min + span) / span;
    rows = p <= UINT32_MAX ? st.rows_32 : p < st.vec_limit ? st.rows_64 : st.rows_mont;
  }
  const mont64_factor step = mont_factor(c, binv);
  for (uint32_t ci = 0; ci < r.c.size(); ci++) {
    const uint64_t negc = neg_c(r.c[ci], p);
    rect_ctx x{st, r, p, ci, span, bound};
    const uint64_t x0 = mont_mul(c, negc, u0);  // t_(n_min), a plain residue
    if (!above) {
      each_exponent(x, x0, r.n_max, [&](uint64_t t) { return mont_mul_fixed(c, t, step); });
      continue;
    }
    if (negc == 0) continue;  // p | c: only k = 0 mod p, none below p
    const size_t from = st.found.size();
    if (walk_lanes(blocks) == LANES_MAX)
      walk_lanes_of<LANES_MAX>(x, c, binv, x0, blocks, rows);
    else
      walk_lanes_of<8>(x, c, binv, x0, blocks, rows);
    // one k at most for each n below p: the lanes' order, by n
    std::sort(st.found.begin() + (ptrdiff_t)from, st.found.end(),
              [](const rect_solution &a, const rect_solution &b) { return a.n < b.n; });
  }
}
