// The per-prime set-up: the powers b^(-d) mod p, the targets -c/(k*b^d) mod
// p of the plan's subsequences (of those the filters pass, with filters),
// and the filters' verdicts for the prime: the power conditions and the
// quadratic-residue conditions.
#include "engine/setup.h"

#include <bit>
#include <cstring>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/batch_inverse.h"
#include "engine/prime_state.h"
#include "engine/targets.h"
#include "engine/sieve_plan.h"
#include "simd/simd_mulmod.h"

// bd[d] = binv^d for the d of plan_ds (bd[0] = 1) from pw[i] = binv^(2^i);
// returns binv^Q. mul is the product modulo p.
template <typename V, typename Mul>
static inline V sparse_bd(const sieve_plan &pl, V *bd, V binv, Mul mul) {
  V pw[33];
  uint32_t bits = (uint32_t)std::bit_width(pl.Q);
  pw[0] = binv;
  for (uint32_t i = 1; i < bits; i++) pw[i] = mul(pw[i - 1], pw[i - 1]);
  auto power = [&](uint32_t d) {
    V x = 0;
    bool first = true;
    for (uint32_t i = 0; d; i++, d >>= 1)
      if (d & 1) {
        x = first ? pw[i] : mul(x, pw[i]);
        first = false;
      }
    return x;
  };
  bd[0] = 1;
  for (uint32_t d : pl.plan_ds) bd[d] = power(d);
  return power(pl.Q);
}

// bd[d] = b^(-d) for d < Q (or the d of plan_ds) and bQ32 = b^(-Q).
static inline void setup_bd32(prime_state &ps, uint32_t p) {
  const sieve_plan &pl = *ps.plan;
  if (pl.plan_ds.empty()) {
    ps.bQ32 = powers_bd32(ps, pl.base, p);
    return;
  }
  const barrett32 br(p);
  ps.bQ32 = sparse_bd<uint32_t>(pl, (uint32_t *)ps.bd64, invmod32(pl.base, p), [&](uint32_t a, uint32_t b) { return br.mul(a, b); });
}

static inline void setup_bd64(prime_state &ps, uint64_t p) {
  const sieve_plan &pl = *ps.plan;
  uint64_t binv = invmod32_64(pl.base, p);
  const mod64_t md = ps.md;
  auto mul = [=](uint64_t x, uint64_t y) { return mulmod64(md, x, y, p); };
  if (!pl.plan_ds.empty()) {
    ps.bQ64 = sparse_bd<uint64_t>(pl, ps.bd64, binv, mul);
    return;
  }
  ps.bQ64 = table_bd<uint64_t>(ps.bd64, pl.Q, binv, mul, [=](uint64_t f) {
    mod64_t mf = md;
    mf.b_over_p = (double)f * mf.one_over_p;
    return [=](uint64_t x) { return mulmod64_fixed(mf, x, f, p); };
  });
}

// The same names for both widths, so that one body below serves the 32-bit
// and the 64-bit set-up (the 32-bit forms view the work arrays as u32).
static inline uint32_t mulmod_w(const prime_state &, uint32_t a, uint32_t b, uint32_t p) { return mulmod32(a, b, p); }
static inline uint64_t mulmod_w(const prime_state &ps, uint64_t a, uint64_t b, uint64_t p) {
  return mulmod64(ps.md, a, b, p);
}
static inline void setup_bd_w(prime_state &ps, uint32_t p) { setup_bd32(ps, p); }
static inline void setup_bd_w(prime_state &ps, uint64_t p) { setup_bd64(ps, p); }
static inline void do_filters_w(prime_state &ps, uint32_t p) { do_filters32(ps, p); }
static inline void do_filters_w(prime_state &ps, uint64_t p) { do_filters64(ps, p); }

static inline uint32_t invmod_w(const prime_state &, uint32_t a, uint32_t p) { return invmod32(a, p); }
static inline uint64_t invmod_w(const prime_state &, uint64_t a, uint64_t p) { return invmod64(a, p); }

// ck[i] = -c/k mod p (ck_batch_any, targets.h).
template <typename V, bool big>
static void ck_batch(prime_state &ps, const uint32_t *list, uint32_t n, V p, V *ck) {
  auto mul = [&](V x, V y) { return mulmod_w(ps, x, y, p); };
  auto inv = [&](V x) { return invmod_w(ps, x, p); };
  ck_batch_any<V, big>(
      ps, list, n, p, ck, [](V k) { return k; },
      [&](const V *a, V *iv, uint32_t m) { batch_inverse<V>(a, iv, m, mul, inv, (V)1); }, mul);
}

// The form's products for the prime's width, null for the scalar form.
static inline mulmodn_fn muln_w(const sieve_plan &pl, uint32_t) { return pl.muln_32; }
static inline mulmodn_fn muln_w(const sieve_plan &pl, uint64_t p) { return p < pl.vec_limit ? pl.muln_64 : nullptr; }

// D[j] = ck[seq] * bd[d] mod p for the subsequences C[j] (s = j without C),
// j < n: with the plan's groups by d (`by_d`, sieve_plan::groups) and a
// vector form every subsequence's in the form's lanes, one fixed factor
// b^(-d) a group, then those of the C[j] read back in their order; else one
// product at a time.
template <typename V, bool by_d>
static inline void targets(prime_state &ps, V p, const uint32_t *C, uint32_t n) {
  const sieve_plan &pl = *ps.plan;
  const V *bd = (const V *)ps.bd64, *ck = (const V *)ps.ck64;
  V *D = (V *)ps.D64;
  const mulmodn_fn muln = by_d ? muln_w(pl, p) : nullptr;
  if (by_d && muln) {
    uint64_t *x = ps.grouped;
    const uint32_t *seq = pl.group_seq.data(), *pos = pl.group_pos.data();
    for (size_t i = 0, e = pl.group_seq.size(); i < e; i++) x[i] = ck[seq[i]];
    const double scale52 = 4503599627370496.0 / (double)p;
    for (const sieve_plan::target_group &g : pl.groups) {
      mulmod8_fixed c;
      mulmod8_fixed_vector(c, bd[g.d], p, scale52);
      muln(x + g.start, g.len, c);
    }
    for (uint32_t j = 0; j < n; j++) D[j] = (V)x[pos[C ? C[j] : j]];
    return;
  }
  const plan_subseq *PSUB = pl.PSUB.data();
  if (!C) {
    for (uint32_t s = 0; s < n; s++) D[s] = mulmod_w(ps, ck[PSUB[s].seq], bd[PSUB[s].d], p);
    return;
  }
  for (uint32_t j = 0; j < n; j++) {
    const plan_subseq &e = PSUB[C[j]];
    D[j] = mulmod_w(ps, ck[e.seq], bd[e.d], p);
  }
}

template <typename V, bool big, bool by_d>
static uint32_t noflt(prime_state &ps, V p) {
  setup_bd_w(ps, p);
  ck_batch<V, big>(ps, nullptr, ps.plan->pseq_count, p, (V *)ps.ck64);
  targets<V, by_d>(ps, p, nullptr, ps.plan->psub_count);
  return ps.plan->psub_count;
}

// The active subsequences into C (returned: their number) and the
// sequences they belong to into list (*ns of them). The verdicts are
// unpredictable: the lists are made without a branch on them (a
// mispredicted branch per subsequence cost a third of the set-up with 500
// subsequences). With the plan's subsequences sequence by sequence, the
// mark of a sequence stays in a register.
// Over items (subsequences or runs of them, each with its seq and filter)
// in the order of their sequences: add(i, item, verdict, n) appends item i's
// subsequences to C and returns the new count.
template <typename Item, typename Add>
static inline uint32_t active_in_order(const Item *items, uint32_t count, const uint8_t *f, uint32_t *list,
                                       uint32_t *ns, Add add) {
  uint32_t n = 0, k = 0;
  uint32_t cur = items[0].seq, any = 0;
  for (uint32_t i = 0; i < count; i++) {
    const Item &e = items[i];
    uint32_t on = f[e.filter] != 0;
    if (e.seq != cur) {
      list[k] = cur;
      k += any;
      cur = e.seq;
      any = 0;
    }
    any |= on;
    n = add(i, e, on, n);
  }
  list[k] = cur;
  k += any;
  *ns = k;
  return n;
}

static uint32_t active_by_seq(const sieve_plan &pl, const uint8_t *f, uint32_t *C, uint32_t *list, uint32_t *ns) {
  return active_in_order(pl.PSUB.data(), pl.psub_count, f, list, ns, [C](uint32_t s, const plan_subseq &, uint32_t on, uint32_t n) {
    C[n] = s;
    return n + on;
  });
}

// The same run by run (sieve_plan::runs): each run's indices copied whole,
// counted when its verdict passes. C has RUN_MAX words of room past the
// subsequences.
static uint32_t active_by_runs(const sieve_plan &pl, const uint8_t *f, uint32_t *C, uint32_t *list, uint32_t *ns) {
  const uint32_t *index = pl.run_index.data();
  return active_in_order(pl.runs.data(), (uint32_t)pl.runs.size(), f, list, ns,
                         [C, index](uint32_t, const sieve_plan::filter_run &r, uint32_t on, uint32_t n) {
                           memcpy(C + n, index + r.first, sieve_plan::RUN_MAX * sizeof(uint32_t));
                           return n + (r.len & (0 - on));
                         });
}

static uint32_t active_marked(const sieve_plan &pl, const uint8_t *f, uint8_t *mark, uint32_t *C, uint32_t *list,
                              uint32_t *ns) {
  const plan_subseq *PSUB = pl.PSUB.data();
  const uint32_t psub_count = pl.psub_count, pseq_count = pl.pseq_count;
  uint32_t n = 0, k = 0;
  memset(mark, 0, pseq_count);
  for (uint32_t s = 0; s < psub_count; s++) {
    const plan_subseq &e = PSUB[s];
    uint8_t on = f[e.filter] != 0;
    mark[e.seq] |= on;
    C[n] = s;
    n += on;
  }
  for (uint32_t i = 0; i < pseq_count; i++) {
    list[k] = i;
    k += mark[i];
  }
  *ns = k;
  return n;
}

// Inlined into the set-ups of this file, as the lists were before the
// Montgomery set-up shared them.
static inline uint32_t active_lists(prime_state &ps, uint32_t *ns) {
  const sieve_plan &pl = *ps.plan;
  if (!pl.runs.empty()) return active_by_runs(pl, ps.filter_p, ps.C32, ps.seq_list, ns);
  return pl.plan_by_seq ? active_by_seq(pl, ps.filter_p, ps.C32, ps.seq_list, ns)
                        : active_marked(pl, ps.filter_p, ps.seq_mark, ps.C32, ps.seq_list, ns);
}

uint32_t active_subseqs(prime_state &ps, uint32_t *ns) { return active_lists(ps, ns); }

// The active subsequences and the sequences they belong to, then their
// targets together.
template <typename V, bool big, bool by_d>
static uint32_t flt(prime_state &ps, V p) {
  do_filters_w(ps, p);
  uint32_t ns;
  uint32_t n = active_lists(ps, &ns);
  if (n == 0) return 0;  // a prime with no active subsequence needs no powers of b
  setup_bd_w(ps, p);
  ck_batch<V, big>(ps, ps.seq_list, ns, p, (V *)ps.ck64);
  targets<V, by_d>(ps, p, ps.C32, n);
  return n;
}

uint32_t setup32_noflt_smallkc(prime_state &ps, uint64_t p) { return noflt<uint32_t, false, false>(ps, (uint32_t)p); }
uint32_t setup32_noflt_bigkc(prime_state &ps, uint64_t p) { return noflt<uint32_t, true, false>(ps, (uint32_t)p); }
uint32_t setup32_flt_smallkc(prime_state &ps, uint64_t p) { return flt<uint32_t, false, false>(ps, (uint32_t)p); }
uint32_t setup32_flt_bigkc(prime_state &ps, uint64_t p) { return flt<uint32_t, true, false>(ps, (uint32_t)p); }
uint32_t setup64_noflt_smallkc(prime_state &ps, uint64_t p) { return noflt<uint64_t, false, false>(ps, p); }
uint32_t setup64_noflt_bigkc(prime_state &ps, uint64_t p) { return noflt<uint64_t, true, false>(ps, p); }
uint32_t setup64_flt_smallkc(prime_state &ps, uint64_t p) { return flt<uint64_t, false, false>(ps, p); }
uint32_t setup64_flt_bigkc(prime_state &ps, uint64_t p) { return flt<uint64_t, true, false>(ps, p); }
uint32_t setup32_noflt_smallkc_by_d(prime_state &ps, uint64_t p) { return noflt<uint32_t, false, true>(ps, (uint32_t)p); }
uint32_t setup32_noflt_bigkc_by_d(prime_state &ps, uint64_t p) { return noflt<uint32_t, true, true>(ps, (uint32_t)p); }
uint32_t setup32_flt_smallkc_by_d(prime_state &ps, uint64_t p) { return flt<uint32_t, false, true>(ps, (uint32_t)p); }
uint32_t setup32_flt_bigkc_by_d(prime_state &ps, uint64_t p) { return flt<uint32_t, true, true>(ps, (uint32_t)p); }
uint32_t setup64_noflt_smallkc_by_d(prime_state &ps, uint64_t p) { return noflt<uint64_t, false, true>(ps, p); }
uint32_t setup64_noflt_bigkc_by_d(prime_state &ps, uint64_t p) { return noflt<uint64_t, true, true>(ps, p); }
uint32_t setup64_flt_smallkc_by_d(prime_state &ps, uint64_t p) { return flt<uint64_t, false, true>(ps, p); }
uint32_t setup64_flt_bigkc_by_d(prime_state &ps, uint64_t p) { return flt<uint64_t, true, true>(ps, p); }

// Power condition c: p = 1 (mod 2^(c+1)).
static inline void power_filters(prime_state &ps, uint64_t p) {
  static_assert(FILTER_POWER_FIRST == 1 && FILTER_POWER_LAST == 5, "the five power conditions");
  uint8_t *f = ps.filter_p;
  f[1] = (p & 2) == 0;
  f[2] = (p & 6) == 0;
  f[3] = (p & 14) == 0;
  f[4] = (p & 30) == 0;
  f[5] = (p & 62) == 0;
}

// (a/p) for a 32-bit a in the arithmetic of the prime's width.
static inline int legendre_w(uint32_t a, uint32_t p) { return legendre32(a, p); }
static inline int legendre_w(uint32_t a, uint64_t p) { return legendre32_64(a, p); }

// Not `inline`: merged into the per-prime set-up it would crowd the
// registers of its loop.
template <typename P>
static void do_filters_any(prime_state &ps, P p) {
  power_filters(ps, p);
  const sieve_plan &pl = *ps.plan;
  if (pl.qr_len == 0) return;
  pl.plan_symbols.get(p, ps.symbol, ps.symbol_cursor);
  do_qr_filters(ps, legendre_w(pl.base, p) == 1, (p & 3) == 1);
}

void do_filters32(prime_state &ps, uint32_t p) { do_filters_any<uint32_t>(ps, p); }
void do_filters64(prime_state &ps, uint64_t p) { do_filters_any<uint64_t>(ps, p); }

void do_qr_filters(prime_state &ps, int b_is_residue, int p_is_1_mod_4) {
  const int32_t *sym = ps.symbol;
  const qr_entry *qr = ps.plan->qr.data();
  const uint32_t qr_len = ps.plan->qr_len;
  for (uint32_t i = 0; i < qr_len; i++) {
    const qr_entry &e = qr[i];
    int flip = ((e.kind & 2) && !p_is_1_mod_4) != ((e.kind & 1) && !b_is_residue);
    ps.filter_p[FILTER_QR_FIRST + i] = (sym[e.k_core] == sym[e.c_core]) != flip;
  }
}

