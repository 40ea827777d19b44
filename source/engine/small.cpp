// The kernel of the small primes (up to small_limit()), which may divide b,
// k or c: no filters, every subsequence searched, and each subsequence's
// solutions found by its first one and the period of b^Q.
#include "engine/small.h"

#include <cstdint>

#include "arith/arithmetic32.h"
#include "engine/hashtable.h"
#include "engine/prime_state.h"
#include "engine/search.h"
#include "engine/targets.h"
#include "engine/kernels.h"
#include "engine/sieve_plan.h"

static const uint32_t NONE = UINT32_C(0xFFFFFFFF);

// A prime that divides b: every term with n > 0 is c mod p, never 0; the
// term k*b^0 + c = k + c can still be divisible when the search window
// starts at n = 0.
static void small_divides_base(prime_state &ps, uint32_t p) {
  const sieve_plan &pl = *ps.plan;
  if (pl.sieve_low != 0) return;
  for (uint32_t s = 0; s < pl.psub_count; s++) {
    const plan_seq &q = pl.PSEQ[pl.PSUB[s].seq];
    if (pl.PSUB[s].d == 0 && q.k % p == negc_big(q.c, p)) emit(ps, s, 0);  // k = -c (mod p)
  }
}

// The first solution of each subsequence below the first giant step into
// C (NONE for none); returns their number and sets *first to the
// subsequence with the smallest, NONE if none.
static uint32_t small_first_hits(const hash_view &ht, const uint32_t *D, uint32_t *C, uint32_t n, uint32_t *first) {
  uint32_t found = 0;
  *first = NONE;
  for (uint32_t s = 0; s < n; s++) {
    uint32_t i = hash_lookup32(ht, D[s]);
    if (i == HASH_MISS) continue;
    C[s] = i;
    found++;
    if (*first == NONE || i < C[*first]) *first = s;
  }
  return found;
}

// The giant steps by g = b^(-Q*baby): the subsequences without a solution
// yet and the one watched (first) are stepped; the watched one's second
// solution gives the period of b^Q, returned (0 when none is seen).
static uint64_t small_giant_steps(const search_window w, const hash_view &ht, uint32_t *D, uint32_t *C, uint32_t n,
                                  uint32_t found, uint32_t first, uint32_t g, uint32_t p) {
  const uint32_t baby = w.baby, giant = w.giant, gs = shoup_pre(g, p);
  uint64_t period = 0, j0 = 0;
  for (uint32_t t = 1; t < giant && found <= n; t++) {
    j0 += baby;
    // With the period known, every subsequence that solves at all solves
    // below it: the rest have no solution.
    if (period && j0 >= period) break;
    for (uint32_t s = 0; s < n; s++) {
      if (C[s] != NONE && s != first) continue;
      D[s] = mulmod32_fixed(D[s], g, gs, p);
      uint32_t i = hash_lookup32(ht, D[s]);
      if (i == HASH_MISS) continue;
      uint64_t j = j0 + i;
      if (j >= NONE) continue;  // beyond every term, and C cannot hold it
      found++;
      if (s == first) {
        period = j - C[s];
        first = NONE;
      } else {
        C[s] = (uint32_t)j;
        if (period == 0 && (first == NONE || j < C[first])) first = s;
      }
    }
  }
  return period;
}

// Primes that may divide b, k or c: no filters, every subsequence searched.
// Solutions are collected first (the first one of each subsequence, and the
// order of b^Q as soon as one subsequence solves twice) and eliminated after
// the search. The subsequence watched for a second solution is the one with
// the smallest first solution: if any subsequence has two solutions in the
// window, that one does, so when none is seen every subsequence has at most
// one solution in the window and its first is all there is.
void bsgs_small(prime_state &ps, uint64_t p64) {
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  const plan_subseq *PSUB = pl.PSUB.data();
  const uint32_t n = pl.psub_count;
  uint32_t p = (uint32_t)p64;
  uint32_t bm = pl.base % p;
  uint32_t *bd = (uint32_t *)ps.bd64, *ck = (uint32_t *)ps.ck64, *D = (uint32_t *)ps.D64, *C = ps.C32;
  if (bm == 0) {
    small_divides_base(ps, p);
    return;
  }
  for (uint32_t i = 0; i < pl.pseq_count; i++) ck[i] = ck32<true>(pl.PSEQ[i], p);
  uint32_t bQinv = powers_bd32(ps, bm, p);
  for (uint32_t s = 0; s < n; s++) {
    D[s] = mulmod32(ck[PSUB[s].seq], bd[PSUB[s].d], p);
    C[s] = NONE;
  }
  uint32_t bQ = powmod32(bm, pl.Q, p);
  uint32_t r = baby_steps32(ps, bQ, powmod32(bQ, w.low, p), p);
  const hash_view ht = hash_current(ps.ht);
  if (r) {
    emit_cycle<false>(ps, w, ht, D, C, n, r);
    return;
  }
  // Here the order of b^Q exceeds the baby steps, so a subsequence solves at
  // most once per giant step.
  uint32_t first;
  uint32_t found = small_first_hits(ht, D, C, n, &first);
  uint64_t period = w.giant > 1 ? small_giant_steps(w, ht, D, C, n, found, first, powmod32(bQinv, w.baby, p), p) : 0;
  for (uint32_t s = 0; s < n; s++) {
    if (C[s] == NONE) continue;
    if (period) {
      emit_run(ps, s, (uint64_t)w.low + C[s], period, (uint64_t)w.low + w.range);
    } else {
      emit(ps, s, (uint64_t)w.low + C[s]);
    }
  }
}
