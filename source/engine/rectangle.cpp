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
const uint32_t HITS = 4 * LANES_MAX;  // the values at most the bound that one call of the rows records

// What the kernel reads for one prime and one c.
struct rect_ctx {
  rectangle_state &st;
  const rectangle &r;
  uint64_t p;
  uint32_t ci;
  uint32_t span;
  uint64_t bound;   // k_max*b^(span-1)
  size_t limit;     // the part is full when st.found holds this many
  uint64_t n_last;  // the last exponent of the range walked
};

void add(rect_ctx &x, uint64_t k, uint32_t n) {
  const rectangle &r = x.r;
  x.st.found.push_back(
      rect_solution{k, x.st.prime_index, x.ci, n, term_equals(k, r.base, r.c[x.ci], n, x.p)});
}

// A full part: the next call for the prime goes on from exponent n (and k,
// 0 for the first of its class) of this c.
bool stop_at(rect_ctx &x, uint64_t n, uint64_t k) {
  x.st.at.ci = x.ci;
  x.st.at.n = n;
  x.st.at.k = k;
  return false;
}

// -c mod p.
uint64_t neg_c(int64_t c, uint64_t p) {
  uint64_t a = c < 0 ? (uint64_t)0 - (uint64_t)c : (uint64_t)c;
  a %= p;
  return c > 0 ? (a ? p - a : 0) : a;
}

// One exponent at a time from t = t_n for n = st.at.n (from k = st.at.k
// on there, when not 0) up to n_last, step(t) = t_(n+1) for t = t_n: the k
// of k_min .. k_max congruent to t_n, b dividing none of them. False when
// the part is full.
template <typename Step>
bool each_exponent(rect_ctx &x, uint64_t t, Step step) {
  const rectangle &r = x.r;
  const uint64_t p = x.p, low = r.k_min % p;
  uint64_t k_from = x.st.at.k;
  for (uint64_t n = x.st.at.n;; n++, k_from = 0) {
    // p <= k_max < 2^63 or p = 2: no sum below passes 2^64
    uint64_t k = k_from ? k_from : r.k_min + (t >= low ? t - low : t + p - low);
    for (; k <= r.k_max; k += p)
      if (k % r.base != 0) {
        if (x.st.found.size() >= x.limit) return stop_at(x, n, k);
        add(x, k, (uint32_t)n);
      }
    if (n == x.n_last) return true;
    t = step(t);
  }
}

// A value v = t_n at most the bound: t_(n+i) = v/b^i where b^i divides v,
// and the one quotient that b does not divide is the only k it can be.
void examine(rect_ctx &x, uint64_t v, uint64_t n) {
  const rectangle &r = x.r;
  const uint32_t b = r.base;
  for (uint32_t i = 0; i < x.span && n + i <= x.n_last && v != 0; i++) {
    if (v % b != 0) {
      if (v >= r.k_min && v <= r.k_max) add(x, v, (uint32_t)(n + i));
      return;
    }
    v /= b;
  }
}

// The walk of one c over the exponents n0 .. x.n_last in L lanes from
// x0 = t_(n0): lane l starts at exponent n0 + l*per*span and takes per
// steps of span exponents. False, as soon as it finds more than `most`
// solutions, the last ones left in st.found.
template <uint32_t L>
bool walk_lanes_of(rect_ctx &x, const mont64 &c, uint64_t binv, uint64_t x0, uint64_t n0, uint64_t blocks,
                   walk_rows_fn rows, size_t most) {
  const uint32_t per = (uint32_t)((blocks + L - 1) / L);
  const uint64_t f = mont_pow(c, binv, x.span), F = mont_pow(c, f, per);
  const uint64_t stride = (uint64_t)per * x.span;
  uint64_t lane[L];
  fill_starts<L>(c, lane, x0, F);
  mulmod8_fixed c8;
  if (rows) mulmod8_fixed_init(c8, from_mont(c, f), c.p);
  const mont64_factor ff = mont_factor(c, f);
  walk_hit hits[HITS];
  for (uint32_t row = 0; row < per;) {
    size_t found = 0;
    if (rows)
      rows(lane, L, per, c8, x.bound, hits, HITS, &row, &found);
    else
      walk_rows_scalar(lane, L, per, x.bound, hits, HITS, &row, &found,
                       [&](uint64_t y) { return mont_mul_fixed(c, y, ff); });
    for (size_t h = 0; h < found; h++)
      examine(x, hits[h].value, n0 + hits[h].lane * stride + (uint64_t)hits[h].row * x.span);
    if (x.st.found.size() > most) return false;
  }
  return true;
}

// The walk of one c over the exponents n0 .. x.n_last from x0 = t_(n0), its
// solutions by n (one at most for each n, p being above k_max); false as
// soon as it finds more than `most`.
bool walk_range(rect_ctx &x, const mont64 &c, uint64_t binv, uint64_t x0, uint64_t n0, walk_rows_fn rows,
                size_t most) {
  const size_t from = x.st.found.size();
  const uint64_t blocks = (x.n_last - n0 + x.span) / x.span;
  const bool done = walk_lanes(blocks) == LANES_MAX ? walk_lanes_of<LANES_MAX>(x, c, binv, x0, n0, blocks, rows, most)
                                                    : walk_lanes_of<8>(x, c, binv, x0, n0, blocks, rows, most);
  if (done)
    std::sort(x.st.found.begin() + (ptrdiff_t)from, x.st.found.end(),
              [](const rect_solution &a, const rect_solution &b) { return a.n < b.n; });
  return done;
}

// The walk of one c above k_max from exponent st.at.n on: the whole range in
// one walk where its solutions fit in the part, else (or from the middle of
// the range) in windows of part_max/2 exponents, each walked and ordered
// apart, as many as the part holds. False when the part is full.
bool walk_above(rect_ctx &x, const mont64 &c, uint64_t binv, uint64_t negc, uint64_t u0, walk_rows_fn rows) {
  const rectangle &r = x.r;
  std::vector<rect_solution> &found = x.st.found;
  if (x.st.at.n == r.n_min) {
    const size_t from = found.size();
    x.n_last = r.n_max;
    // the walk examines at most HITS values after the last check
    if (x.limit > from + HITS && walk_range(x, c, binv, mont_mul(c, negc, u0), r.n_min, rows, x.limit - HITS))
      return true;
    found.resize(from);
  }
  const uint64_t window = std::max<size_t>(x.st.part_max / 2, 1);
  for (uint64_t n0 = x.st.at.n; n0 <= r.n_max; n0 += window) {
    if (found.size() + window > x.limit) return stop_at(x, n0, 0);
    x.n_last = std::min<uint64_t>(n0 + window - 1, r.n_max);
    walk_range(x, c, binv, mont_mul(c, negc, mont_pow(c, binv, n0)), n0, rows, SIZE_MAX);
  }
  return true;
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

bool rectangle_prime(rectangle_state &st, uint64_t p) {
  const rectangle &r = *st.rect;
  if (!st.at.on || st.at.p != p) st.at = rectangle_state::cursor{p, 0, r.n_min, 0, true};
  const size_t limit = st.found.size() + std::max<size_t>(st.part_max, 2);
  const uint32_t cs = (uint32_t)r.c.size();
  auto next_c = [&](uint32_t ci) {
    st.at.ci = ci + 1;
    st.at.n = r.n_min;
    st.at.k = 0;
  };
  auto same = [](uint64_t t) { return t; };
  if (r.base % p == 0) {
    // k*b^n+c = c mod p for n > 0, and p does not divide c: n = 0 alone
    if (r.n_min == 0)
      for (uint32_t ci = st.at.ci; ci < cs; next_c(ci++)) {
        rect_ctx x{st, r, p, ci, 1, 0, limit, 0};
        if (!each_exponent(x, neg_c(r.c[ci], p), same)) return false;
      }
    st.at.on = false;
    return true;
  }
  if (p == 2) {
    // b odd: b^n = 1 and t_n = c mod 2 for every n
    for (uint32_t ci = st.at.ci; ci < cs; next_c(ci++)) {
      rect_ctx x{st, r, p, ci, 1, 0, limit, r.n_max};
      if (!each_exponent(x, (uint64_t)r.c[ci] & 1, same)) return false;
    }
    st.at.on = false;
    return true;
  }
  const mont64 c = mont64_make(p);
  const uint64_t binv = to_mont(c, invmod64(r.base % p, p));
  const uint64_t u0 = mont_pow(c, binv, r.n_min);  // b^(-n_min)
  const bool above = p > r.k_max;
  uint32_t span = 0;
  uint64_t bound = r.k_max;
  walk_rows_fn rows = nullptr;
  if (above) {
    span = std::max<uint32_t>(walk_span(p >> (st.slack - WALK_SLACK), r.k_max, r.base), 1);
    for (uint32_t i = 1; i < span; i++) bound *= r.base;
    rows = p <= UINT32_MAX ? st.rows_32 : p < st.vec_limit ? st.rows_64 : st.rows_mont;
  }
  const mont64_factor step = mont_factor(c, binv);
  for (uint32_t ci = st.at.ci; ci < cs; next_c(ci++)) {
    const uint64_t negc = neg_c(r.c[ci], p);
    rect_ctx x{st, r, p, ci, span, bound, limit, r.n_max};
    if (!above) {
      const uint64_t u = st.at.n == r.n_min ? u0 : mont_pow(c, binv, st.at.n);
      if (!each_exponent(x, mont_mul(c, negc, u), [&](uint64_t t) { return mont_mul_fixed(c, t, step); }))
        return false;
    } else if (negc != 0) {  // p | c: only k = 0 mod p, none below p
      if (!walk_above(x, c, binv, negc, u0, rows)) return false;
    }
  }
  st.at.on = false;
  return true;
}
