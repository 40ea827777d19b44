// The 32- and 64-bit kernels: the baby steps of b^Q into the hashtable and
// the giant steps of the targets, in the scalar form or the vector forms of
// simd_mulmod.h (giant steps by target rows or in lanes, probed against the
// hashtable's bitmap by bitmap_probe.h).
#include "engine/kernels.h"

#include <algorithm>
#include <cstring>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"
#include "arith/powmod64_k8.h"
#include "engine/baby_steps.h"
#include "engine/hashtable.h"
#include "engine/prime_state.h"
#include "engine/search.h"
#include "simd/bitmap_probe.h"
#include "simd/simd_mulmod.h"
#include "engine/sieve_plan.h"

uint32_t baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p) {
  uint32_t gs = shoup_pre(g, p);
  uint32_t g2 = mulmod32_fixed(g, g, gs, p), g2s = shoup_pre(g2, p);
  return baby_chain2<uint32_t>(ps.ht, ps.plan->baby_count, x0, mulmod32_fixed(x0, g, gs, p),
                               [=](uint32_t x) { return mulmod32_fixed(x, g2, g2s, p); });
}

uint32_t baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p) {
  mod64_t md = ps.md;
  uint64_t g2 = mulmod64(md, g, g, p);
  uint64_t y = mulmod64(md, x0, g, p);
  md.b_over_p = (double)g2 * md.one_over_p;
  return baby_chain2<uint64_t>(ps.ht, ps.plan->baby_count, x0, y,
                               [=](uint64_t x) { return mulmod64_fixed(md, x, g2, p); });
}


// The baby steps of baby_chain2 in 8 interleaved chains (baby_steps.h): the
// form's steps written as u64 (64-bit primes) or as u32 (32-bit ones).
template <typename V, typename Mul>
__attribute__((always_inline)) static inline uint32_t baby_steps_vec(prime_state &ps, V g, V x0, V p, Mul mul) {
  const sieve_plan &pl = *ps.plan;
  return baby_steps8<V>(ps.ht, pl.baby_count, g, x0, p, mul, pl.steps8_64, pl.steps8n_32, pl.step_form == SIMD_IFMA);
}

// The lookups of one giant step's row of values x (n targets padded to n8)
// whose probes are mk, the step's first exponent j0: only the values whose
// bit is set are looked up, in the order of giant_steps. V is the width of
// the table's values (the targets are u64 either way).
template <bool packed, typename V>
static inline void row_lookups(prime_state &ps, const hash_view &ht, const uint64_t *x, const uint8_t *mk,
                               const uint32_t *C, uint32_t n, size_t n8, uint64_t j0) {
  for_each_probed(mk, n, n8, [&](uint32_t s) {
    uint32_t i = hash_find<V>(ht, (V)x[s]);
    if (i != HASH_MISS) emit(ps, packed ? C[s] : s, j0 + i);
  });
}

// The lookups of the first baby exponents and the giant steps 1 .. giant-1
// with n targets in groups of 8 lanes (no cycle of b^Q in the table): one
// product by g per target and step, the targets D padded to a multiple of 8
// (the padding is stepped but never looked up). The steps are made and
// probed in blocks of rows by `rows` (bitmap_probe.h), each block's lookups
// after it; a block after the first starts again from the last row of the
// one before.
// Always inlined: the 64-bit and the Montgomery giant steps both call it.
template <bool packed, typename V>
__attribute__((always_inline)) static inline void giant_steps_targets(prime_state &ps, const search_window w, const hash_view &ht, uint64_t *D,
                                const uint32_t *C, uint32_t n, uint64_t g, uint64_t p, giant_rows_fn rows) {
  const uint32_t baby = w.baby, giant = w.giant;
  const uint64_t low = w.low;
  mulmod8_fixed c;
  mulmod8_fixed_init(c, g, p);
  size_t n8 = ((size_t)n + 7) / 8 * 8;
  uint32_t per_block = (uint32_t)std::max<size_t>(2, ps.rows_cap / n8);
  uint64_t *row_values = ps.rows;
  uint8_t *masks = ps.masks;
  const uint64_t *first = D;
  uint32_t t = 0;  // the next step to look up
  while (t < giant) {
    uint32_t again = t > 0;  // row 0 is the step looked up last
    uint32_t count = std::min<uint32_t>(per_block, giant - t + again);
    rows(first, row_values, n8, count, c, ht.bits, ht.bits_mask, masks);
    for (uint32_t r = again; r < count; r++, t++)
      row_lookups<packed, V>(ps, ht, row_values + r * n8, masks + r * (n8 / 8), C, n, n8, low + (uint64_t)t * baby);
    if (t < giant) {
      memcpy(D, row_values + (size_t)(count - 1) * n8, n8 * sizeof(uint64_t));
      first = D;
    }
  }
}

// One value of giant_steps_lanes found in the table: step t0 + i of target s.
struct lane_hit {
  uint32_t i, s, h;
};

// The first W lanes of each of n targets: lane i of target s holds
// D[s]*g^(i+1); returns g^W. The first 8 by scalar products, each further
// group of 8 the one before times g^8.
template <uint32_t W, typename V, typename Mul>
static inline V fill_lanes(uint64_t *L, const V *D, uint32_t n, V g, V p, Mul mul, mulmodn_fn muln) {
  V g2 = mul(g, g), g4 = mul(g2, g2), g8 = mul(g4, g4);
  mulmod8_fixed c8;
  mulmod8_fixed_init(c8, g8, p);
  for (uint32_t s = 0; s < n; s++) {
    V x = D[s];
    for (uint32_t i = 0; i < 8; i++) {
      x = mul(x, g);
      L[W * s + i] = x;
    }
    for (uint32_t i = 8; i < W; i += 8) {
      for (uint32_t k = 0; k < 8; k++) L[W * s + i + k] = L[W * s + i - 8 + k];
      muln(L + W * s + i, 8, c8);
    }
  }
  V gW = g8;
  for (uint32_t w = 8; w < W; w *= 2) gW = mul(gW, gW);
  return gW;
}

// The values of one row of lanes (Lr, probes mr) found in the table, of the
// first `steps` lanes of each target, in the order of giant_steps: by step
// and within one by target. Returns their number.
template <uint32_t W, typename V>
static inline uint32_t lane_row_hits(const hash_view &ht, const uint64_t *Lr, const uint8_t *mr, uint32_t n, uint32_t steps,
                              lane_hit *hits) {
  uint32_t live = steps == 32 ? UINT32_MAX : (UINT32_C(1) << steps) - 1, found = 0;
  for (uint32_t s = 0; s < n; s++) {
    uint32_t mask = 0;
    for (uint32_t k = 0; k < W / 8; k++) mask |= (uint32_t)mr[W / 8 * s + k] << (8 * k);
    for (uint32_t bits = mask & live; bits; bits &= bits - 1) {
      uint32_t i = (uint32_t)__builtin_ctz(bits);
      uint32_t h = hash_find<V>(ht, (V)Lr[W * s + i]);
      if (h != HASH_MISS) hits[found++] = lane_hit{i, s, h};
    }
  }
  if (found > 1)
    std::sort(hits, hits + found, [](const lane_hit &a, const lane_hit &b) { return a.i != b.i ? a.i < b.i : a.s < b.s; });
  return found;
}

// Giant steps 1 .. giant-1 with each of n <= LANE_TARGETS targets in W lanes
// (8, 16 or 32): lane i of target s holds D[s]*g^(t0+i) for the steps t0 ..
// t0+W-1, all lanes stepped by g^W. The bitmap probe takes the lanes in
// memory order (by target); the few values found are put in the order of
// giant_steps before they are emitted.
template <uint32_t W, bool packed, typename V, typename Mul>
static void giant_steps_lanes_w(prime_state &ps, const search_window w, const hash_view &ht, const V *D,
                                const uint32_t *C, uint32_t n, V g, V p, Mul mul, mulmodn_fn muln, giant_rows_fn rows) {
  static_assert(W % 8 == 0 && W <= 32, "whole groups of 8 lanes, a target's steps in a 32-bit mask");
  const uint32_t baby = w.baby, giant = w.giant;
  uint64_t *L = ps.lanes;
  uint8_t *masks = ps.masks;
  mulmod8_fixed c;
  mulmod8_fixed_init(c, fill_lanes<W, V>(L, D, n, g, p, mul, muln), p);
  lane_hit hits[W * LANE_TARGETS];
  uint64_t j0 = w.low;  // the exponent of step t0 - 1
  // The blocks of W steps are rows of W*n lanes, made and probed by `rows`
  // several at a time; a group of rows after the first starts again from
  // the last row of the one before.
  size_t len = W * (size_t)n;
  uint32_t per_call = (uint32_t)std::max<size_t>(2, ps.rows_cap / len), count = 0, r = 0;
  const uint64_t *first = L;
  for (uint32_t t0 = 1; t0 < giant; t0 += W, r++) {
    if (r == count) {  // the next group of rows
      uint32_t again = t0 > 1, left = (giant - t0 + W - 1) / W;
      count = std::min<uint32_t>(per_call, left + again);
      if (again) {
        memcpy(L, ps.rows + (size_t)(r - 1) * len, len * sizeof(uint64_t));
        first = L;
      }
      rows(first, ps.rows, len, count, c, ht.bits, ht.bits_mask, masks);
      r = again;
    }
    uint32_t steps = giant - t0 < W ? giant - t0 : W;
    uint32_t found =
        lane_row_hits<W, V>(ht, ps.rows + (size_t)r * len, masks + (size_t)r * (len / 8), n, steps, hits);
    for (uint32_t k = 0; k < found; k++)
      emit(ps, packed ? C[hits[k].s] : hits[k].s, j0 + (uint64_t)baby * (hits[k].i + 1) + hits[k].h);
    j0 += (uint64_t)baby * steps;
  }
}

// Longer lanes for longer runs of giant steps: with few targets a block of
// 8 steps leaves the products and the probe's gathers waiting on each other,
// while filling longer lanes costs products of its own. 32 lanes from 256
// steps (base5_n2e7, 408 giant steps: 8% faster than 8), 16 from 96
// (base5_wide_n, 129 giant steps: 5% faster than 8, 7% slower with 32).
template <bool packed, typename V, typename Mul>
static void giant_steps_lanes(prime_state &ps, const search_window w, const hash_view &ht, const V *D,
                              const uint32_t *C, uint32_t n, V g, V p, Mul mul, mulmodn_fn muln, giant_rows_fn rows) {
  if (w.giant >= 256)
    giant_steps_lanes_w<32, packed, V>(ps, w, ht, D, C, n, g, p, mul, muln, rows);
  else if (w.giant >= 96)
    giant_steps_lanes_w<16, packed, V>(ps, w, ht, D, C, n, g, p, mul, muln, rows);
  else
    giant_steps_lanes_w<8, packed, V>(ps, w, ht, D, C, n, g, p, mul, muln, rows);
}

// The baby steps of search32 (b^Q = g, x0 = b^(Q*sieve_low)): 8 chains of
// the form's steps from 64 baby steps on, else the two chains of
// baby_steps32. Inlined into the search, as baby_steps8 is.
__attribute__((always_inline)) static inline uint32_t baby_part32(prime_state &ps, uint32_t g, uint32_t x0,
                                                                  uint32_t p) {
  const sieve_plan &pl = *ps.plan;
  if (pl.baby_count < 64 || !pl.steps8n_32) return baby_steps32(ps, g, x0, p);
  const barrett32 br(p);  // the scattered products of the vector forms' set-up
  return baby_steps_vec<uint32_t>(ps, g, x0, p, [&](uint32_t a, uint32_t b) { return br.mul(a, b); });
}

// The same for search64, for the 64-bit primes below the form's limit.
__attribute__((always_inline)) static inline uint32_t baby_part64(prime_state &ps, uint64_t g, uint64_t x0,
                                                                  uint64_t p) {
  const sieve_plan &pl = *ps.plan;
  if (!(p < pl.vec_limit && pl.baby_count >= 64 && pl.steps8_64)) return baby_steps64(ps, g, x0, p);
  const mod64_t md = ps.md;
  return baby_steps_vec<uint64_t>(ps, g, x0, p, [=](uint64_t a, uint64_t b) { return mulmod64(md, a, b, p); });
}

uint32_t kernel_baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p) { return baby_part32(ps, g, x0, p); }
uint32_t kernel_baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p) { return baby_part64(ps, g, x0, p); }

// The layouts of the giant steps: the targets in rows (8 or more targets
// with a vector form; 32-bit primes only when too many for lanes), each
// target in lanes (LANE_TARGETS or fewer, 24 giant steps or more), or one
// scalar product per target and step.
enum giant_layout { GIANT_TARGETS, GIANT_LANES, GIANT_SCALAR };

static giant_layout layout_of(const search_window w, mulmodn_fn muln, uint32_t n, bool narrow) {
  bool lanes = muln && w.giant >= 24 && n <= LANE_TARGETS;
  if (muln && n >= 8 && !(narrow && lanes)) return GIANT_TARGETS;
  return lanes ? GIANT_LANES : GIANT_SCALAR;
}

// With no cycle of b^Q among the baby steps: the lookups of the first baby
// exponents and the giant steps of the n targets D (subsequence C[s] with
// `packed`, else s) by g = b^(-Q*baby), bQ32 = b^(-Q), in the layout chosen.
template <bool packed>
static giant_layout giant_part32(prime_state &ps, uint32_t *D, const uint32_t *C, uint32_t n, uint32_t p) {
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  const mulmodn_fn muln = pl.muln_32;
  const hash_view ht = hash_current(ps.ht);
  giant_layout layout = layout_of(w, muln, n, true);
  if (layout == GIANT_TARGETS) {
    // 8 targets at a time, widened to u64 lanes (the padding 0 stays 0)
    uint64_t *wide = ps.wide;
    size_t n8 = ((size_t)n + 7) / 8 * 8;
    for (size_t s = 0; s < n8; s++) wide[s] = s < n ? D[s] : 0;
    giant_steps_targets<packed, uint32_t>(ps, w, ht, wide, C, n, powmod32(ps.bQ32, w.baby, p), p, pl.rows_32);
    return layout;
  }
  if (!first_lookups<packed>(ps, w, ht, D, C, n, 0)) return layout;
  uint32_t g = powmod32(ps.bQ32, w.baby, p), gs = shoup_pre(g, p);
  if (layout == GIANT_LANES) {
    const barrett32 br(p);
    auto mul = [&](uint32_t a, uint32_t b) { return br.mul(a, b); };
    giant_steps_lanes<packed, uint32_t>(ps, w, ht, D, C, n, g, p, mul, muln, pl.rows_32);
    return layout;
  }
  giant_steps<packed>(ps, w, ht, D, C, n, [=](uint32_t x) { return mulmod32_fixed(x, g, gs, p); });
  return layout;
}

// The search over n targets D[0 .. n); with `packed` the subsequence of
// target s is C32[s], else s itself. The variant is a template argument so
// that the inner loops carry no test of it.
template <bool packed>
static void search32(prime_state &ps, uint32_t p, uint32_t n) {
  const sieve_plan &pl = *ps.plan;
  uint32_t *D = (uint32_t *)ps.D64;
  const uint32_t *C = ps.C32;
  uint32_t bQ = powmod32(pl.base, pl.Q, p);
  uint32_t r = baby_part32(ps, bQ, powmod32(bQ, pl.sieve_low, p), p);
  if (r) {
    emit_cycle<packed>(ps, window_of(pl), hash_current(ps.ht), D, C, n, r);
    return;
  }
  giant_part32<packed>(ps, D, C, n, p);
}

void bsgs32_noflt(prime_state &ps, uint64_t p) {
  ps.plan->stage[STAGE_32].setup(ps, p);
  search32<false>(ps, (uint32_t)p, ps.plan->psub_count);
}

void bsgs32_flt(prime_state &ps, uint64_t p) {
  uint32_t n = ps.plan->stage[STAGE_32].setup(ps, p);
  if (n == 0) return;
  search32<true>(ps, (uint32_t)p, n);
}

template <bool packed>
static giant_layout giant_part64(prime_state &ps, uint64_t *D, const uint32_t *C, uint32_t n, uint64_t p) {
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  mod64_t md = ps.md;
  const mulmodn_fn muln = p < pl.vec_limit ? pl.muln_64 : nullptr;
  const hash_view ht = hash_current(ps.ht);
  giant_layout layout = layout_of(w, muln, n, false);
  if (layout == GIANT_TARGETS) {
    giant_steps_targets<packed, uint64_t>(ps, w, ht, D, C, n, powmod64_k8(ps.bQ64, w.baby, p, md.one_over_p), p,
                                          pl.rows_64);
    return layout;
  }
  if (!first_lookups<packed>(ps, w, ht, D, C, n, 0)) return layout;
  uint64_t g = powmod64_k8(ps.bQ64, w.baby, p, md.one_over_p);
  if (layout == GIANT_LANES) {
    auto mul = [=](uint64_t a, uint64_t b) { return mulmod64(md, a, b, p); };
    giant_steps_lanes<packed, uint64_t>(ps, w, ht, D, C, n, g, p, mul, muln, pl.rows_64);
    return layout;
  }
  // g/p once per prime: a giant step is then one estimate.
  md.b_over_p = (double)g * md.one_over_p;
  giant_steps<packed>(ps, w, ht, D, C, n, [=](uint64_t x) { return mulmod64_fixed(md, x, g, p); });
  return layout;
}

template <bool packed>
static void search64(prime_state &ps, uint64_t p, uint32_t n) {
  const sieve_plan &pl = *ps.plan;
  uint64_t *D = ps.D64;
  const uint32_t *C = ps.C32;
  const double one_over_p = ps.md.one_over_p;
  uint64_t bQ = powmod64_k8(pl.base, pl.Q, p, one_over_p);
  uint32_t r = baby_part64(ps, bQ, powmod64_k8(bQ, pl.sieve_low, p, one_over_p), p);
  if (r) {
    emit_cycle<packed>(ps, window_of(pl), hash_current(ps.ht), D, C, n, r);
    return;
  }
  giant_part64<packed>(ps, D, C, n, p);
}

// The giant steps of the Montgomery stage (montgomery.h) after baby steps
// that found no cycle: as giant_part64 on Montgomery forms, the targets D64
// and the table's values being forms. The vector forms' lanes multiply by the
// residue g of g_form (the form of x times g is the form of x*g); the scalar
// form multiplies forms.
template <bool packed>
static giant_layout giant_part_mont(prime_state &ps, uint32_t n, uint64_t g_form) {
  const sieve_plan &pl = *ps.plan;
  const search_window w = window_of(pl);
  const mont64 c = ps.mt;
  uint64_t *D = ps.D64;
  const uint32_t *C = ps.C32;
  const hash_view ht = hash_current(ps.ht);
  giant_layout layout = layout_of(w, pl.muln_mont, n, false);
  if (layout == GIANT_TARGETS) {
    giant_steps_targets<packed, uint64_t>(ps, w, ht, D, C, n, from_mont(c, g_form), c.p, pl.rows_mont);
    return layout;
  }
  if (!first_lookups<packed>(ps, w, ht, D, C, n, 0)) return layout;
  if (layout == GIANT_LANES) {
    auto mul = [=](uint64_t a, uint64_t b) { return mont_mulmod(c, a, b); };
    giant_steps_lanes<packed, uint64_t>(ps, w, ht, D, C, n, from_mont(c, g_form), c.p, mul, pl.muln_mont,
                                        pl.rows_mont);
    return layout;
  }
  const mont64_factor g = mont_factor(c, g_form);
  giant_steps<packed>(ps, w, ht, D, C, n, [=](uint64_t x) { return mont_mul_fixed(c, x, g); });
  return layout;
}

static const char *layout_name(giant_layout layout);

const char *kernel_giant_mont(prime_state &ps, uint32_t n, uint64_t g_form, bool packed) {
  return layout_name(packed ? giant_part_mont<true>(ps, n, g_form) : giant_part_mont<false>(ps, n, g_form));
}

static const char *layout_name(giant_layout layout) {
  return layout == GIANT_TARGETS ? "targets" : layout == GIANT_LANES ? "lanes" : "scalar";
}

const char *kernel_giant_steps(prime_state &ps, uint32_t n, uint64_t p) {
  if (p <= UINT32_MAX) return layout_name(giant_part32<false>(ps, (uint32_t *)ps.D64, ps.C32, n, (uint32_t)p));
  return layout_name(giant_part64<false>(ps, ps.D64, ps.C32, n, p));
}

void bsgs64_noflt(prime_state &ps, uint64_t p) {
  mod64_init(ps.md, p);
  ps.plan->stage[STAGE_64].setup(ps, p);
  search64<false>(ps, p, ps.plan->psub_count);
  mod64_fini(ps.md);
}

void bsgs64_flt(prime_state &ps, uint64_t p) {
  mod64_init(ps.md, p);
  uint32_t n = ps.plan->stage[STAGE_64].setup(ps, p);
  if (n) search64<true>(ps, p, n);
  mod64_fini(ps.md);
}
