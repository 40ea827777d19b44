// The order of the unsplit sieve: a new sieve split into base b^Q before
// its first prime reports each prime's solutions in the order the sieve of
// one subsequence per sequence would have found them.
#include "engine/unsplit_order.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "engine/prime_state.h"
#include "engine/sieve_plan.h"

// Whether b has order at most `bound` modulo the prime p (b mod p != 0).
static bool order_at_most(uint64_t b, uint32_t bound, uint64_t p) {
  if (p <= UINT32_MAX) {
    uint32_t bm = (uint32_t)(b % p), bs = shoup_pre(bm, (uint32_t)p), x = bm;
    for (uint32_t i = 1; i <= bound; i++) {
      if (x == 1) return true;
      x = mulmod32_fixed(x, bm, bs, (uint32_t)p);
    }
    return false;
  }
  mod64_t md;
  mod64_init(md, p);
  uint64_t bm = b % p, x = bm;
  md.b_over_p = (double)bm * md.one_over_p;
  bool found = false;
  for (uint32_t i = 1; i <= bound && !found; i++) {
    found = x == 1;
    x = mulmod64_fixed(md, x, bm, p);
  }
  mod64_fini(md);
  return found;
}

// The runs among the solutions from index `from` on as single terms, so that
// they can be put in another order.
static void split_runs(std::vector<solution> &found, size_t from) {
  size_t end = found.size();
  bool runs = false;
  for (size_t i = from; i < end && !runs; i++) runs = found[i].count != 1;
  if (!runs) return;
  std::vector<solution> terms;
  for (size_t i = from; i < end; i++)
    for_solution_terms(found[i], [&](uint32_t m) { terms.push_back(solution{found[i].prime, found[i].s, m, 0, 1}); });
  found.resize(from);
  found.insert(found.end(), terms.begin(), terms.end());
}

// The unsplit sieve (one subsequence per sequence, in sequence order) gives
// the solutions of a prime in one of two orders: when the order r of b is
// at most its m1 baby steps, by sequence and within it by n; else by giant
// step ((n - low1) / m1) and within one by sequence. A sequence's solutions
// come in the order of n either way, so r matters only when two sequences
// have solutions.
void order_as_unsplit(prime_state &ps, size_t from, uint64_t p) {
  if (ps.found.size() - from < 2) return;  // a run alone is in the order of n
  split_runs(ps.found, from);
  auto first = ps.found.begin() + (ptrdiff_t)from, last = ps.found.end();
  const sieve_plan &pl = *ps.plan;
  const plan_subseq *PSUB = pl.PSUB.data();
  const uint64_t Q = pl.Q, unsplit_m = pl.unsplit_m, unsplit_low = pl.unsplit_low;
  auto seq = [=](const solution &f) { return PSUB[f.s].seq; };
  auto n = [=](const solution &f) { return Q * f.m + PSUB[f.s].d; };
  bool several = false;
  for (auto it = first + 1; it != last; ++it) several |= seq(*it) != seq(*first);
  if (several && !order_at_most(pl.base, pl.unsplit_m, p)) {
    // a giant step of the unsplit sieve; n below its window is never reported
    auto step = [&](const solution &f) { return n(f) < unsplit_low ? 0 : (n(f) - unsplit_low) / unsplit_m + 1; };
    std::sort(first, last, [&](const solution &a, const solution &b) {
      uint64_t ta = step(a), tb = step(b);
      if (ta != tb) return ta < tb;
      if (seq(a) != seq(b)) return seq(a) < seq(b);
      return n(a) < n(b);
    });
  } else {
    std::sort(first, last, [&](const solution &a, const solution &b) {
      if (seq(a) != seq(b)) return seq(a) < seq(b);
      return n(a) < n(b);
    });
  }
}

