// The walk kernel (walk.h): lanes of the exponent range, each stepped by
// b^(-j), their values compared against k_max*b^(j-1), the rare values
// below it taken apart into the k and exponents they stand for.
#include "engine/walk.h"

#include <algorithm>
#include <tuple>

#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"
#include "engine/setup.h"
#include "engine/targets.h"
#include "simd/mulmod8_fixed.h"
#include "simd/simd_mulmod.h"

namespace {

const uint32_t LANES_MAX = 64;

// What the examination of a value below the bound reads, for one prime.
struct walk_ctx {
  prime_state &ps;
  const sieve_plan &pl;
  const walk_tables &w;
  uint64_t p;
  uint32_t span;
  uint64_t bound;         // k_max*b^(span-1)
  bool verdicts = false;  // ps.filter_p holds the prime's filter verdicts
};

// Whether the subsequence s passes the filters for the prime: a subsequence
// the search leaves out for it gives no solution here either.
bool passes(walk_ctx &x, uint32_t s) {
  uint32_t f = x.pl.PSUB[s].filter;
  if (f == FILTER_NONE) return true;
  if (!x.verdicts) {
    if (x.p <= UINT32_MAX)
      do_filters32(x.ps, (uint32_t)x.p);
    else
      do_filters64(x.ps, x.p);
    x.verdicts = true;
  }
  return x.ps.filter_p[f] != 0;
}

// The solutions of t_n = k for the sequences of group g with this k.
void match(walk_ctx &x, const walk_group &g, uint64_t k, uint32_t n) {
  const walk_tables &w = x.w;
  const uint64_t *first = w.k.data() + g.first, *last = first + g.count;
  const uint32_t Q = x.pl.Q, d = n % Q;
  for (const uint64_t *it = std::lower_bound(first, last, k); it != last && *it == k; ++it) {
    uint32_t q = w.seq[(size_t)(it - w.k.data())];
    const uint32_t *d0 = w.sub_d.data() + w.sub_first[q], *d1 = w.sub_d.data() + w.sub_first[q + 1];
    const uint32_t *at = std::lower_bound(d0, d1, d);
    if (at == d1 || *at != d) continue;
    uint32_t s = w.sub_s[(size_t)(at - w.sub_d.data())];
    if (passes(x, s)) x.ps.found.push_back(solution{x.ps.prime_index, s, n / Q});
  }
}

// A value v = t_n at most the bound: t_(n+i) = v/b^i for each i < span
// that b^i divides, and those up to k_max may be k of the group.
__attribute__((noinline)) void examine(walk_ctx &x, const walk_group &g, uint64_t v, uint64_t n) {
  const uint32_t b = x.pl.base;
  for (uint32_t i = 0; i < x.span && n + i <= x.w.n_last; i++) {
    if (v <= x.w.k_max) match(x, g, v, (uint32_t)(n + i));
    if (v % b != 0) break;
    v /= b;
  }
}

// The rows of one group: lane l starts at exponent n_first + l*per*span
// and takes per steps; rows(x, hits, cap, &row, &found) runs them on (a
// form's walk_rows_fn or walk_rows_scalar), and the values it finds at most
// the bound are examined a bufferful at a time.
template <uint32_t L, typename Rows>
void walk_group_rows(walk_ctx &x, const walk_group &g, uint64_t *lane, uint32_t per, Rows rows) {
  const uint32_t HITS = 4 * LANES_MAX;
  walk_hit hits[HITS];
  const uint64_t stride = (uint64_t)per * x.span;
  for (uint32_t r = 0; r < per;) {
    size_t found = 0;
    rows(lane, hits, HITS, &r, &found);
    for (size_t k = 0; k < found; k++)
      examine(x, g, hits[k].value, x.w.n_first + hits[k].lane * stride + (uint64_t)hits[k].row * x.span);
  }
}

// Every group's walk in L lanes. A Montgomery product of a plain residue by
// a form is the plain residue of the product, so the lanes hold t_n itself.
template <uint32_t L>
void walk_groups(walk_ctx &x, const mont64 &c, walk_rows_fn rows) {
  const walk_tables &w = x.w;
  const uint64_t p = x.p;
  const uint32_t per = (uint32_t)((walk_blocks(w, x.span) + L - 1) / L);
  const uint64_t binv = to_mont(c, invmod32_64(x.pl.base, p));
  const uint64_t f = mont_pow(c, binv, x.span), F = mont_pow(c, f, per), u0 = mont_pow(c, binv, w.n_first);
  mulmod8_fixed c8;
  if (rows) mulmod8_fixed_init(c8, from_mont(c, f), p);
  const mont64_factor ff = mont_factor(c, f);
  uint64_t lane[L];
  for (const walk_group &g : w.groups) {
    fill_starts<L>(c, lane, mont_mul(c, negc_big(g.c, p), u0), F);
    if (rows)
      walk_group_rows<L>(x, g, lane, per, [&](uint64_t *v, walk_hit *hits, size_t cap, uint32_t *r, size_t *found) {
        rows(v, L, per, c8, x.bound, hits, cap, r, found);
      });
    else
      walk_group_rows<L>(x, g, lane, per, [&](uint64_t *v, walk_hit *hits, size_t cap, uint32_t *r, size_t *found) {
        walk_rows_scalar(v, L, per, x.bound, hits, cap, r, found, [&](uint64_t y) { return mont_mul_fixed(c, y, ff); });
      });
  }
}

// Whether b^Q has order at most the baby steps modulo p: the search then
// holds the whole cycle in its table and gives the solutions by
// subsequence, else by giant step.
bool short_cycle(const sieve_plan &pl, const mont64 &c) {
  const uint64_t bQ = mont_pow(c, to_mont(c, pl.base % c.p), pl.Q);
  uint64_t x = bQ;
  for (uint32_t i = 1; i <= pl.baby_count; i++, x = mont_mul(c, x, bQ))
    if (x == c.one) return true;
  return false;
}

// The solutions from `from` on in the search's order: by giant step and
// within one by subsequence; with a short cycle by subsequence and
// exponent. One subsequence's come by exponent either way.
void order_as_search(prime_state &ps, size_t from, const mont64 &c) {
  auto first = ps.found.begin() + (ptrdiff_t)from, last = ps.found.end();
  if (last - first < 2) return;
  const sieve_plan &pl = *ps.plan;
  bool several = false;
  for (auto it = first + 1; it != last; ++it) several |= it->s != first->s;
  const bool by_step = several && !short_cycle(pl, c);
  const uint32_t low = pl.sieve_low, baby = pl.baby_count;
  auto key = [=](const solution &f) { return std::make_tuple(by_step ? (f.m - low) / baby : 0, f.s, f.m); };
  std::sort(first, last, [&](const solution &a, const solution &b) { return key(a) < key(b); });
}

}  // namespace

uint32_t walk_span(uint64_t p, uint64_t k_max, uint32_t base) {
  const uint64_t room = p >> WALK_SLACK;
  if (p <= base || k_max == 0 || k_max > room) return 0;
  uint32_t j = 1;
  for (uint64_t t = k_max; t <= room / base; t *= base) j++;
  return j;
}

uint64_t walk_blocks(const walk_tables &w, uint32_t span) {
  return ((uint64_t)w.n_last - w.n_first + span) / span;
}

uint32_t walk_lanes(uint64_t blocks) { return blocks >= 8 * LANES_MAX ? LANES_MAX : 8; }

void walk_prime(prime_state &ps, uint64_t p) {
  const sieve_plan &pl = *ps.plan;
  const walk_tables &w = pl.walk;
  const uint32_t span = walk_span(p, w.k_max, pl.base);
  if (span == 0) {
    pl.stage[p <= UINT32_MAX ? STAGE_32 : p < MONT_FROM ? STAGE_64 : STAGE_MONT].search(ps, p);
    return;
  }
  uint64_t bound = w.k_max;
  for (uint32_t i = 1; i < span; i++) bound *= pl.base;
  walk_ctx x{ps, pl, w, p, span, bound};
  const mont64 c = mont64_make(p);
  const walk_rows_fn rows = walk_rows_of(pl, p);
  const size_t from = ps.found.size();
  if (walk_lanes(walk_blocks(w, span)) == LANES_MAX)
    walk_groups<LANES_MAX>(x, c, rows);
  else
    walk_groups<8>(x, c, rows);
  order_as_search(ps, from, c);
}

template <stage_id S>
static void walk_or_search(prime_state &ps, uint64_t p) {
  const plan_stage &st = ps.plan->stage[S];
  if (p >= st.walk_from)
    walk_prime(ps, p);
  else
    st.search(ps, p);
}

void walk_kernel32(prime_state &ps, uint64_t p) { walk_or_search<STAGE_32>(ps, p); }
void walk_kernel64(prime_state &ps, uint64_t p) { walk_or_search<STAGE_64>(ps, p); }
void walk_kernel_mont(prime_state &ps, uint64_t p) { walk_or_search<STAGE_MONT>(ps, p); }
