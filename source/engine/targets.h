// The pieces of the targets -c/(k*b^d) mod p that the per-prime set-up, the
// small primes' kernel and the Montgomery stage share: -c mod p, -c/k mod p
// of one sequence, and the table of powers b^(-d) for d < Q.
#pragma once
#include <cstdint>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/batch_inverse.h"
#include "engine/sieve_plan.h"
#include "engine/prime_state.h"
#include "sieve/sequences.h"

// -c mod p when |c| < p.
static inline uint64_t negc_small(int64_t c, uint64_t p) { return c > 0 ? p - (uint64_t)c : (uint64_t)0 - (uint64_t)c; }

// -c mod p for any c, fully reduced (0 when p divides c).
static inline uint64_t negc_big(int64_t c, uint64_t p) {
  uint64_t a = abs_c(c);
  if (a >= p) a %= p;
  return c > 0 ? (a ? p - a : 0) : a;
}

// -c/k mod p for the sequence q; the bigkc forms reduce k and c first (p may
// divide k, and the inverse of 0 is 0: a target that no power meets).
template <bool big>
static inline uint32_t ck32(const plan_seq &q, uint32_t p) {
  uint64_t k = q.k;
  int64_t c = q.c;
  if (!big) return mulmod32((uint32_t)negc_small(c, p), invmod32((uint32_t)k, p), p);
  uint32_t km = (uint32_t)(k >= p ? k % p : k);
  return mulmod32((uint32_t)negc_big(c, p), invmod32(km, p), p);
}

template <bool big>
static inline uint64_t ck64(const mod64_t &md, const plan_seq &q, uint64_t p) {
  uint64_t k = q.k;
  int64_t c = q.c;
  if (!big) return mulmod64(md, negc_small(c, p), invmod32_64((uint32_t)k, p), p);
  uint64_t km = k >= p ? k % p : k;
  return mulmod64(md, negc_big(c, p), invmod64(km, p), p);
}

// ck[i] = -c/k mod p for the n sequences i = list[0 .. n) (every sequence
// when list is null), the inverses of k taken together by batch inversion,
// in the representation of the stage: of(k) that of a k below p,
// invert(a, iv, n) the batch inversion of a[0 .. n) into iv (batch_inverse
// or the stage's own), negc_times(c, x) the product of -c mod p and x (the
// bigkc forms reduce k and c first). A k that p divides has the residue 0,
// whose inverse is 0: its target is 0, which no power meets, as with one
// inverse per sequence.
template <typename V, bool big, typename Of, typename Invert, typename NegcTimes>
static inline void ck_batch_any(prime_state &ps, const uint32_t *list, uint32_t n, V p, V *ck, Of of, Invert invert,
                                NegcTimes negc_times) {
  V *a = (V *)ps.inv_in, *iv = (V *)ps.inv_out;
  const plan_seq *PSEQ = ps.plan->PSEQ.data();
  for (uint32_t j = 0; j < n; j++) {
    uint64_t k = PSEQ[list ? list[j] : j].k;
    a[j] = of((V)(big && k >= p ? k % p : k));
  }
  invert(a, iv, n);
  for (uint32_t j = 0; j < n; j++) {
    uint32_t i = list ? list[j] : j;
    int64_t c = PSEQ[i].c;
    // c = +1 or -1 (most sieves): -c/k is -1/k or 1/k without a product
    if (c == 1)
      ck[i] = iv[j] ? p - iv[j] : 0;
    else if (c == -1)
      ck[i] = iv[j];
    else
      ck[i] = negc_times((V)(big ? negc_big(c, p) : negc_small(c, p)), iv[j]);
  }
}

// bd[d] = binv^d for d < Q; returns binv^Q. mul is the product modulo p,
// fixed(f) a product by the fixed factor f (no division, or one estimate),
// one the 1 of the representation (the Montgomery stage's form of 1).
// From Q = 8 on four chains, each stepping by the fixed binv^4: one chain of
// Q dependent products took 10% of a prime at Q = 60.
template <typename V, typename Mul, typename Fixed>
static inline V table_bd(V *bd, uint32_t Q, V binv, Mul mul, Fixed fixed, V one = 1) {
  bd[0] = one;
  if (Q < 8) {
    V x = one;
    for (uint32_t d = 1; d <= Q; d++) {
      x = mul(x, binv);
      if (d < Q) bd[d] = x;
    }
    return x;
  }
  bd[1] = binv;
  bd[2] = mul(binv, binv);
  bd[3] = mul(bd[2], binv);
  auto by4 = fixed(mul(bd[2], bd[2]));
  uint32_t d = 4;
  for (; d + 4 <= Q; d += 4) {
    bd[d] = by4(bd[d - 4]);
    bd[d + 1] = by4(bd[d - 3]);
    bd[d + 2] = by4(bd[d - 2]);
    bd[d + 3] = by4(bd[d - 1]);
  }
  for (; d < Q; d++) bd[d] = by4(bd[d - 4]);
  return by4(bd[Q - 4]);
}

// bd[d] = bm^(-d) for d < Q, for a residue 0 < bm < p of the base; returns
// bm^(-Q).
static inline uint32_t powers_bd32(prime_state &ps, uint32_t bm, uint32_t p) {
  return table_bd<uint32_t>(
      (uint32_t *)ps.bd64, ps.plan->Q, invmod32(bm, p), [=](uint32_t x, uint32_t y) { return mulmod32(x, y, p); },
      [=](uint32_t f) {
        uint32_t fs = shoup_pre(f, p);
        return [=](uint32_t x) { return mulmod32_fixed(x, f, fs, p); };
      });
}
