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
#include "arith/batch_inverse.h"
#include "arith/montgomery64.h"
#include "engine/baby_steps.h"
#include "engine/hashtable.h"
#include "engine/kernels.h"
#include "engine/prime_state.h"
#include "engine/search.h"
#include "engine/targets.h"
#include "engine/setup.h"
#include "engine/sieve_plan.h"
#include "simd/simd_mont.h"

// The batch inversion of the forms a[0 .. n) into out: from
// BATCH_LANES_MIN forms on in the form's lanes (simd_mont.h), the elements
// past their whole blocks and the inverses of the chains' products here;
// else batch_inverse. The same words either way (every form below p).
// BATCH_LANES_MIN, eight blocks: the 32 chains' own inverses take 94 scalar
// products; from 64 forms on, 100 sequences spent
// 12% more samples in the inversion than the scalar batch_inverse, 1,000
// sequences some 24% less.
static const uint32_t BATCH_LANES_MIN = 256;
static void batch_inverse_mont(const prime_state &ps, const uint64_t *a, uint64_t *out, uint32_t n) {
  const mont64 c = ps.mt;
  auto mul = [=](uint64_t x, uint64_t y) { return mont_mul(c, x, y); };
  auto inv = [=](uint64_t x) { return mont_inverse(c, x); };
  const mont_batch_lanes &lanes = ps.plan->batch_mont;
  if (!lanes.forward || n < BATCH_LANES_MIN) return batch_inverse<uint64_t>(a, out, n, mul, inv, c.one);
  const uint32_t K = MONT_CHAINS, blocks = n / K, end = blocks * K;
  uint64_t run[MONT_CHAINS], t[MONT_CHAINS];
  for (uint32_t j = 0; j < K; j++) run[j] = c.one;
  lanes.forward(a, out, blocks, c.p, c.one, run);
  for (uint32_t i = end; i < n; i++) {
    if (a[i]) run[i - end] = mul(run[i - end], a[i]);
    out[i] = run[i - end];
  }
  chain_inverses<MONT_CHAINS>(run, t, mul, inv);
  for (uint32_t i = n; i-- > end;) {
    uint64_t &tc = t[i - end];
    if (a[i] == 0) {
      out[i] = 0;
      continue;
    }
    out[i] = mul(tc, i >= K ? out[i - K] : c.one);
    tc = mul(tc, a[i]);
  }
  lanes.back(a, out, blocks, c.p, c.one, t);
}

// ck[i] = the form of -c/k (ck_batch_any, targets.h), from the forms of k.
template <bool big>
static void ck_batch_mont(prime_state &ps, const uint32_t *list, uint32_t n, uint64_t *ck) {
  const mont64 c = ps.mt;
  ck_batch_any<uint64_t, big>(
      ps, list, n, c.p, ck, [=](uint64_t k) { return to_mont(c, k); },
      [&](const uint64_t *a, uint64_t *iv, uint32_t m) { batch_inverse_mont(ps, a, iv, m); },
      [=](uint64_t negc, uint64_t x) { return mont_mul(c, to_mont(c, negc), x); });
}

// The targets of one sequence need no inverse of k (one extended Euclid a
// prime, the most of its set-up): k*b^n = -c exactly when b^n = -c/k, so
// the baby steps are scaled by k (ps.k_scale, the form of k) and ck[seq] is
// the form of -c. A k that p divides keeps the scale 1 and the target 0,
// which no power meets, as the inverse 0 of the batch does. With more
// sequences the batch inversion makes ck and the scale is 1.
template <bool big>
static void ck_one_mont(prime_state &ps, uint32_t seq, uint64_t *ck) {
  const mont64 c = ps.mt;
  const plan_seq &q = ps.plan->PSEQ[seq];
  const uint64_t k = big && q.k >= c.p ? q.k % c.p : q.k;
  ck[seq] = k == 0 ? 0 : to_mont(c, big ? negc_big(q.c, c.p) : negc_small(q.c, c.p));
  ps.k_scale = k == 0 ? c.one : to_mont(c, k);
}

template <bool big>
static void ck_mont(prime_state &ps, const uint32_t *list, uint32_t n, uint64_t *ck) {
  if (n == 1) return ck_one_mont<big>(ps, list ? list[0] : 0, ck);
  ck_batch_mont<big>(ps, list, n, ck);
  ps.k_scale = ps.mt.one;
}

// bd[d] = the form of b^(-d) for d < Q, bQ64 = the form of b^(-Q).
static inline void setup_bd_mont(prime_state &ps, uint64_t p) {
  const mont64 c = ps.mt;
  ps.bQ64 = table_bd<uint64_t>(
      ps.bd64, ps.plan->Q, to_mont(c, invmod32_64(ps.plan->base, p)),
      [=](uint64_t x, uint64_t y) { return mont_mul(c, x, y); },
      [=](uint64_t f) {
        const mont64_factor F = mont_factor(c, f);
        return [=](uint64_t x) { return mont_mul_fixed(c, x, F); };
      },
      c.one);
}

// D[j] = the form of ck[seq]*bd[d] for the subsequences C[j] (s = j without
// C), j < n, one Montgomery product a target. The plan's groups by d in the
// AVX-512 lanes, as the 64-bit stage takes them, measured slower here: with
// 1,000 sequences 2,870 against 2,560 samples above 2^62 (a Montgomery
// product costs three multiplications, and the groups take every
// subsequence, active or not, with a gather and a scatter); AVX2's 4-lane
// products 5,400 against 2,500.
static inline void targets_mont(prime_state &ps, const uint32_t *C, uint32_t n) {
  const mont64 c = ps.mt;
  const uint64_t *bd = ps.bd64, *ck = ps.ck64;
  uint64_t *D = ps.D64;
  const plan_subseq *PSUB = ps.plan->PSUB.data();
  if (!C) {
    for (uint32_t s = 0; s < n; s++) D[s] = mont_mul(c, ck[PSUB[s].seq], bd[PSUB[s].d]);
    return;
  }
  for (uint32_t j = 0; j < n; j++) {
    const plan_subseq &e = PSUB[C[j]];
    D[j] = mont_mul(c, ck[e.seq], bd[e.d]);
  }
}

template <bool big>
static uint32_t noflt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  const sieve_plan &pl = *ps.plan;
  setup_bd_mont(ps, p);
  ck_mont<big>(ps, nullptr, pl.pseq_count, ps.ck64);
  targets_mont(ps, nullptr, pl.psub_count);
  return pl.psub_count;
}

template <bool big>
static uint32_t flt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  do_filters64(ps, p);
  uint32_t ns;
  const uint32_t n = active_subseqs(ps, &ns);
  if (n == 0) return 0;
  setup_bd_mont(ps, p);
  ck_mont<big>(ps, ps.seq_list, ns, ps.ck64);
  targets_mont(ps, ps.C32, n);
  return n;
}

uint32_t setup_mont_noflt_smallkc(prime_state &ps, uint64_t p) { return noflt_mont<false>(ps, p); }
uint32_t setup_mont_noflt_bigkc(prime_state &ps, uint64_t p) { return noflt_mont<true>(ps, p); }
uint32_t setup_mont_flt_smallkc(prime_state &ps, uint64_t p) { return flt_mont<false>(ps, p); }
uint32_t setup_mont_flt_bigkc(prime_state &ps, uint64_t p) { return flt_mont<true>(ps, p); }

uint32_t baby_steps_mont(prime_state &ps, uint64_t g, uint64_t x0) {
  const mont64 c = ps.mt;
  const sieve_plan &pl = *ps.plan;
  if (pl.steps8_mont && pl.baby_count >= 64) {
    // the lanes multiply by residues: the form of x times the residue of g
    // is the form of x*g
    auto mul = [=](uint64_t a, uint64_t b) { return mont_mulmod(c, a, b); };
    return baby_steps8<uint64_t>(ps.ht, pl.baby_count, from_mont(c, g), x0, c.p, mul, pl.steps8_mont, nullptr, true);
  }
  const mont64_factor g2 = mont_factor(c, mont_sqr(c, g));
  return baby_chain2<uint64_t>(ps.ht, pl.baby_count, x0, mont_mul(c, x0, g),
                               [=](uint64_t x) { return mont_mul_fixed(c, x, g2); });
}

template <bool packed>
static void search_mont(prime_state &ps, uint32_t n) {
  const mont64 c = ps.mt;
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  // the first baby step b^(Q*low) and the giant-step factor b^(-Q*baby)
  // together; for base 2 (most sieves) by doublings and halvings
  const uint64_t bQ = mont_pow(c, to_mont(c, pl.base), pl.Q);
  uint64_t x0, G;
  if (pl.base == 2)
    mont_pow_pair(
        c, (uint64_t)pl.Q * w.low, (uint64_t)pl.Q * w.baby, [=](uint64_t x) { return mont_double(c, x); },
        [=](uint64_t x) { return mont_halve(c, x); }, &x0, &G);
  else
    mont_pow_pair(
        c, w.low, w.baby, [=](uint64_t x) { return mont_mul(c, x, bQ); },
        [&](uint64_t x) { return mont_mul(c, x, ps.bQ64); }, &x0, &G);
  uint32_t r = baby_steps_mont(ps, bQ, mont_mul(c, x0, ps.k_scale));
  if (r) {
    emit_cycle<packed>(ps, w, hash_current(ps.ht), ps.D64, ps.C32, n, r);
    return;
  }
  kernel_giant_mont(ps, n, G, packed);
}

void bsgs_mont_noflt(prime_state &ps, uint64_t p) {
  ps.plan->stage[STAGE_MONT].setup(ps, p);
  search_mont<false>(ps, ps.plan->psub_count);
}

void bsgs_mont_flt(prime_state &ps, uint64_t p) {
  uint32_t n = ps.plan->stage[STAGE_MONT].setup(ps, p);
  if (n) search_mont<true>(ps, n);
}
