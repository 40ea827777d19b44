// The Montgomery stage: primes from 2^51 up to 2^64, beyond the reach of the
// floating-point products. Set-up and search are those of the 64-bit stage
// with every value held in Montgomery form (x*2^64 mod p, montgomery64.h):
// targets, powers of b, baby steps and giant steps. The map is a bijection,
// so two forms are equal exactly when their residues are, and the exponents
// found are those of an exact search. The context lives in ps.mt, made by
// the set-up; nothing here touches the rounding mode.
#include "engine/montgomery.h"

#include <cstdint>

#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"
#include "engine/baby_steps.h"
#include "engine/hashtable.h"
#include "engine/prime_state.h"
#include "engine/search.h"
#include "engine/targets.h"
#include "engine/setup.h"
#include "engine/sieve_plan.h"
// -c/k mod p for the sequence q, as a form: a*b*R^-1*R^3*R^-1 = a*b*R.
template <bool big>
static inline uint64_t ck_mont(const mont64 &c, const plan_seq &q, uint64_t p) {
  uint64_t k = q.k;
  int64_t cc = q.c;
  uint64_t a, b;
  if (!big) {
    a = negc_small(cc, p);
    b = invmod32_64((uint32_t)k, p);
  } else {
    a = negc_big(cc, p);
    b = invmod64(k >= p ? k % p : k, p);
  }
  return mont_mul(c, mont_mul(c, a, b), c.r3);
}

// bd[d] = the form of b^(-d) for d < Q, bQ64 = the form of b^(-Q).
static inline void setup_bd_mont(prime_state &ps, uint64_t p) {
  const mont64 c = ps.mt;
  const uint32_t Q = ps.plan->Q;
  uint64_t x = to_mont(c, invmod32_64(ps.plan->base, p));
  const mont64_factor f = mont_factor(c, x);
  ps.bd64[0] = c.one;
  for (uint32_t d = 1; d < Q; d++) {
    ps.bd64[d] = x;
    x = mont_mul_fixed(c, x, f);
  }
  ps.bQ64 = x;
}

template <bool big>
static void noflt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  const mont64 c = ps.mt;
  uint64_t *bd = ps.bd64, *ck = ps.ck64, *D = ps.D64;
  const sieve_plan &pl = *ps.plan;
  const plan_seq *PSEQ = pl.PSEQ;
  const plan_subseq *PSUB = pl.PSUB;
  const uint32_t pseq_count = pl.pseq_count, psub_count = pl.psub_count;
  setup_bd_mont(ps, p);
  for (uint32_t i = 0; i < pseq_count; i++) ck[i] = ck_mont<big>(c, PSEQ[i], p);
  for (uint32_t s = 0; s < psub_count; s++) D[s] = mont_mul(c, ck[PSUB[s].seq], bd[PSUB[s].d]);
}

template <bool big>
static uint32_t flt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  const mont64 c = ps.mt;
  uint64_t *bd = ps.bd64, *ck = ps.ck64, *D = ps.D64;
  const uint8_t *f = ps.filter_p;
  const sieve_plan &pl = *ps.plan;
  const plan_seq *PSEQ = pl.PSEQ;
  const plan_subseq *PSUB = pl.PSUB;
  const uint32_t pseq_count = pl.pseq_count, psub_count = pl.psub_count;
  do_filters64(ps, p);
  for (uint32_t i = 0; i < pseq_count; i++) ck[i] = 0;
  uint32_t j = 0;
  for (uint32_t s = 0; s < psub_count; s++) {
    const plan_subseq &e = PSUB[s];
    if (!f[e.filter]) continue;
    if (j == 0) setup_bd_mont(ps, p);
    if (ck[e.seq] == 0) ck[e.seq] = ck_mont<big>(c, PSEQ[e.seq], p);  // 0 is also the form of 0: made again, the same
    D[j] = mont_mul(c, ck[e.seq], bd[e.d]);
    ps.C32[j] = s;
    j++;
  }
  return j;
}

void setup_mont_noflt_smallkc(prime_state &ps, uint64_t p) { noflt_mont<false>(ps, p); }
void setup_mont_noflt_bigkc(prime_state &ps, uint64_t p) { noflt_mont<true>(ps, p); }
uint32_t setup_mont_flt_smallkc(prime_state &ps, uint64_t p) { return flt_mont<false>(ps, p); }
uint32_t setup_mont_flt_bigkc(prime_state &ps, uint64_t p) { return flt_mont<true>(ps, p); }

uint32_t baby_steps_mont(prime_state &ps, uint64_t g, uint64_t x0) {
  const mont64 c = ps.mt;
  const mont64_factor g2 = mont_factor(c, mont_sqr(c, g));
  return baby_chain2<uint64_t>(ps.ht, ps.plan->baby_count, x0, mont_mul(c, x0, g),
                               [=](uint64_t x) { return mont_mul_fixed(c, x, g2); });
}

template <bool packed>
static void search_mont(prime_state &ps, uint32_t n) {
  uint64_t *D = ps.D64;
  const uint32_t *C = ps.C32;
  const mont64 c = ps.mt;
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  uint64_t bQ = mont_pow(c, to_mont(c, pl.base), pl.Q);
  uint32_t r = baby_steps_mont(ps, bQ, mont_pow(c, bQ, w.low));
  const hash_view ht = hash_current(ps.ht);
  if (!first_lookups<packed>(ps, w, ht, D, C, n, r)) return;
  const mont64_factor g = mont_factor(c, mont_pow(c, ps.bQ64, w.baby));
  giant_steps<packed>(ps, w, ht, D, C, n, [=](uint64_t x) { return mont_mul_fixed(c, x, g); });
}

void bsgs_mont_noflt(prime_state &ps, uint64_t p) {
  ps.plan->setup_mont_noflt(ps, p);
  search_mont<false>(ps, ps.plan->psub_count);
}

void bsgs_mont_flt(prime_state &ps, uint64_t p) {
  uint32_t n = ps.plan->setup_mont_flt(ps, p);
  if (n) search_mont<true>(ps, n);
}
