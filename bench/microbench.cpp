// Micro-benchmarks of the sieve kernels' steps, of the set-up helpers and of
// the modular products. Also counts the primes of a range, so that
// bench/run.sh can turn a run's time into primes per second.
//
//   qx_microbench kernel P BABY TARGETS  the steps as the kernels run them,
//                                for a prime near P (below 2^51) and each
//                                step form the processor has: ns per baby
//                                step (a whole table fill of BABY values,
//                                hash_clear included), ns per giant step per
//                                target for TARGETS targets (product, bitmap
//                                probe, chained lookup of the values that
//                                pass), the layouts the kernels choose, and
//                                the fraction of values that pass the bitmap.
//                                These are the kernels' figures.
//   qx_microbench step P BABY    the scalar reference: one giant step in one
//                                dependent chain (a product by the giant-step
//                                factor and hash_lookup) for a prime near P
//                                with BABY baby steps in the table (Montgomery
//                                form from 2^51 on); not what the vector
//                                forms run
//   qx_microbench step-mont P BABY  the same in Montgomery form at any P
//                                above 2^32
//   qx_microbench primes LO HI   number of odd primes in [LO, HI]
//   qx_microbench forms P        ns per product by a fixed factor for a prime
//                                near P: each 8-lane form (runs of steps in 8
//                                chains) and the kernels' scalar product (one
//                                chain)
//   qx_microbench symbols P K0 K1  us per prime near P for the Jacobi symbols
//                                of the cores of the odd k in [K0, K1]:
//                                direct, and from the cores' factors
//   qx_microbench factor         ms per factorisation of a product of two
//                                primes near 2^32
//   qx_microbench inverse P N    us per prime near P for the inverses of N
//                                residues: one extended Euclid each, and
//                                one batch
//   qx_microbench mul P          ns per step of dependent chains of modular
//                                products for a prime near P (Montgomery,
//                                its fixed-factor form, the exact division,
//                                the floating-point forms below 2^51), and
//                                ns per single-use exact power and context
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "engine/baby_steps.h"
#include "simd/bitmap_probe.h"
#include "arith/batch_inverse.h"
#include "arith/core_symbols.h"
#include "engine/hashtable.h"
#include "arith/montgomery64.h"
#include "arith/powmod64_k8.h"
#include "engine/prime_state.h"
#include "reference.h"
#include "simd/simd_mulmod.h"
#include "testutil.h"

namespace {

volatile uint64_t sink;  // keeps the measured loops from being optimised away
hashtable table;         // the baby-step table of the measured loops

// The least prime at or above p (Miller-Rabin: fast at any size).
uint64_t next_prime(uint64_t p) {
  if (p <= 2) return 2;
  p |= 1;
  while (!exact_is_prime64(p) && p < UINT64_C(18446744073709551557)) p += 2;
  return p;
}

double now_sec() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills the table with BABY baby steps of base 3 and times `steps` giant
// steps; returns nanoseconds per step.
double time_steps64(uint64_t p, uint32_t baby, uint64_t steps) {
  mod64_t md;
  mod64_init(md, p);
  uint64_t g = 3;
  md.b_over_p = (double)g * md.one_over_p;
  hash_clear(table);
  const hash_view ht = hash_current(table);
  uint64_t x = 1;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert64(ht, i, x);
    x = mulmod64_fixed(md, x, g, p);
  }
  uint64_t G = x;  // g^baby: the giant-step factor
  md.b_over_p = (double)G * md.one_over_p;
  uint64_t D = 12345 % p, hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mulmod64_fixed(md, D, G, p);
    hits += hash_lookup64(ht, D) != HASH_MISS;
  }
  double t1 = now_sec();
  mod64_fini(md);
  sink = D + hits;
  return (t1 - t0) * 1e9 / (double)steps;
}

// The same step in Montgomery form (the baby steps and the giant-step
// factor as forms, the product by the fixed factor), valid for any odd p.
double time_steps_mont(uint64_t p, uint32_t baby, uint64_t steps) {
  mont64 c = mont64_make(p);
  mont64_factor g = mont_factor(c, to_mont(c, 3));
  hash_clear(table);
  const hash_view ht = hash_current(table);
  uint64_t x = c.one;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert64(ht, i, x);
    x = mont_mul_fixed(c, x, g);
  }
  mont64_factor G = mont_factor(c, x);
  uint64_t D = to_mont(c, 12345), hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mont_mul_fixed(c, D, G);
    hits += hash_lookup64(ht, D) != HASH_MISS;
  }
  double t1 = now_sec();
  sink = D + hits;
  return (t1 - t0) * 1e9 / (double)steps;
}

double time_steps32(uint32_t p, uint32_t baby, uint64_t steps) {
  hash_clear(table);
  const hash_view ht = hash_current(table);
  uint32_t x = 1, g = 3;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert32(ht, i, x);
    x = mulmod32(x, g, p);
  }
  uint32_t G = x, Gs = shoup_pre(G, p);  // the kernels' fixed-factor product
  uint32_t D = 12345 % p;
  uint64_t hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mulmod32_fixed(D, G, Gs, p);
    hits += hash_lookup32(ht, D) != HASH_MISS;
  }
  double t1 = now_sec();
  sink = D + hits;
  return (t1 - t0) * 1e9 / (double)steps;
}


// ns per product of the form's 8-lane runs of steps for p.
double time_form(simd_form form, uint64_t p) {
  steps8_fn steps = simd_steps8(form, p);
  if (!steps) return -1;
  mulmod8_fixed c;
  mulmod8_fixed_init(c, 3, p);
  uint64_t x[8], out[8 * 64];
  for (int i = 0; i < 8; i++) x[i] = (12345 + 1000 * i) % p;
  const uint64_t runs = 400000;
  double t0 = now_sec();
  for (uint64_t r = 0; r < runs; r++) steps(x, out, 64, c);
  double t1 = now_sec();
  sink = x[0] + out[7];
  return (t1 - t0) * 1e9 / (double)(runs * 64 * 8);
}

// ns per product of the kernels' scalar product in one dependent chain.
double time_kernel_product(uint64_t p) {
  const uint64_t steps = 20000000;
  double t0, t1;
  if (p < UINT64_C(4294967296)) {
    uint32_t g = 3, gs = shoup_pre(g, (uint32_t)p), D = 12345;
    t0 = now_sec();
    for (uint64_t s = 0; s < steps; s++) D = mulmod32_fixed(D, g, gs, (uint32_t)p);
    t1 = now_sec();
    sink = D;
  } else {
    mod64_t md;
    mod64_init(md, p);
    md.b_over_p = 3.0 * md.one_over_p;
    uint64_t D = 12345;
    t0 = now_sec();
    for (uint64_t s = 0; s < steps; s++) D = mulmod64_fixed(md, D, 3, p);
    t1 = now_sec();
    mod64_fini(md);
    sink = D;
  }
  return (t1 - t0) * 1e9 / (double)steps;
}
// A dependent chain x <- x*y mod p of `steps` products in the form under
// test; returns nanoseconds per product.
template <typename F>
double time_chain(uint64_t steps, uint64_t x, F step) {
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) x = step(x);
  double t1 = now_sec();
  sink = x;
  return (t1 - t0) * 1e9 / (double)steps;
}

// The exponentiation by divisions that powmod_exact leaves to even moduli,
// timed here for odd p to weigh it against the Montgomery one.
uint64_t powmod_divisions(uint64_t a, uint64_t n, uint64_t p) {
  uint64_t r = 1 % p, x = a % p;
  for (; n; n >>= 1) {
    if (n & 1) r = mulmod_exact(r, x, p);
    x = mulmod_exact(x, x, p);
  }
  return r;
}

void time_products(uint64_t p) {
  const uint64_t steps = 20000000;
  volatile uint64_t vy = 0x123456789ABCDEFULL % p;  // unknown to the compiler
  uint64_t y = vy, x0 = (vy * 7 + 3) % p;
  mont64 c = mont64_make(p);
  uint64_t ym = to_mont(c, y);
  mont64_factor F = mont_factor(c, ym);
  printf("p = %" PRIu64 "\n", p);
  printf("  %-28s %7.2f ns\n", "mont_mul", time_chain(steps, x0, [&](uint64_t x) { return mont_mul(c, x, ym); }));
  printf("  %-28s %7.2f ns\n", "mont_mul_fixed", time_chain(steps, x0, [&](uint64_t x) { return mont_mul_fixed(c, x, F); }));
  printf("  %-28s %7.2f ns\n", "mulmod_exact (division)", time_chain(steps, x0, [&](uint64_t x) { return mulmod_exact(x, y, p); }));
  if (p < (UINT64_C(1) << 51)) {
    mod64_t md;
    mod64_init(md, p);
    md.b_over_p = (double)y * md.one_over_p;
    printf("  %-28s %7.2f ns\n", "mulmod64_fixed (float)", time_chain(steps, x0, [&](uint64_t x) { return mulmod64_fixed(md, x, y, p); }));
    printf("  %-28s %7.2f ns\n", "mulmod64 (float)", time_chain(steps, x0, [&](uint64_t x) { return mulmod64(md, x, y, p); }));
    mod64_fini(md);
  }
  // Single uses: a context, and a power with a 32-bit exponent as in a
  // factor check (each result feeds the next base so that none overlap).
  const uint64_t uses = 200000, n = 0xF0F0F0F1u;
  printf("  %-28s %7.2f ns\n", "mont64_make", time_chain(uses * 10, p, [&](uint64_t q) {
           mont64 d = mont64_make(q | 1); return (d.r2 & 2) + p; }));
  printf("  %-28s %7.2f ns\n", "powmod_exact (Montgomery)", time_chain(uses, x0, [&](uint64_t x) {
           return powmod_exact(x + 2, n, p); }));
  printf("  %-28s %7.2f ns\n", "powmod by divisions", time_chain(uses, x0, [&](uint64_t x) {
           return powmod_divisions(x + 2, n, p); }));
  if (p < (UINT64_C(1) << 51)) {
    mod64_t md;
    mod64_init(md, p);
    printf("  %-28s %7.2f ns\n", "powmod64_k8 (float)", time_chain(uses, x0, [&](uint64_t x) {
             return powmod64_k8((x + 2) % p, n, p, md.one_over_p); }));
    mod64_fini(md);
  }
}


// ---- the kernels' steps, form by form (qx_microbench kernel) --------------
// Each function below is the loop of source/bsgs.cpp named in its comment,
// made of the same library calls (simd_mulmod.h, bitmap_probe.h,
// hashtable.h), with the table in `table` and m = baby.

const uint32_t LANE_TARGETS = 64;  // the kernels step at most this many targets in lanes

uint64_t bench_random(uint64_t &s) {  // splitmix64: fixed seeds, repeatable runs
  uint64_t z = (s += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  return z ^ (z >> 31);
}



// ns per baby step of `fills` table fills of m values by fill().
template <typename Fill>
double time_baby_fills(uint32_t m, Fill fill) {
  uint64_t fills = std::max<uint64_t>(1, 10000000 / m), orders = 0;
  double t0 = now_sec();
  for (uint64_t f = 0; f < fills; f++) orders += fill();
  double t1 = now_sec();
  sink = orders + table.htable[0];
  if (orders) fprintf(stderr, "warning: the generator's order is at most BABY; the figures are not the kernels'\n");
  return (t1 - t0) * 1e9 / (double)(fills * m);
}

// giant_steps: the scalar loop, one product and one lookup per target.
template <typename V, typename Step>
double time_giant_scalar(V *D, uint32_t n, Step step) {
  const hash_view ht = hash_current(table);
  uint64_t steps = std::max<uint64_t>(1, 20000000 / n), hits = 0;
  double t0 = now_sec();
  for (uint64_t t = 0; t < steps; t++)
    for (uint32_t s = 0; s < n; s++) {
      V x = step(D[s]);
      D[s] = x;
      hits += hash_lookup<V>(ht, x) != HASH_MISS;
    }
  double t1 = now_sec();
  sink = hits + D[0];
  return (t1 - t0) * 1e9 / (double)(steps * n);
}

// The lookups of one row of giant steps through its probes, as row_lookups
// of the kernels.
template <typename V>
uint64_t row_hits(const hash_view &ht, const uint64_t *x, const uint8_t *mk, uint32_t n, size_t n8) {
  uint64_t hits = 0;
  for_each_probed(mk, n, n8, [&](uint32_t s) { hits += hash_find<V>(ht, (V)x[s]) != HASH_MISS; });
  return hits;
}

const size_t ROWS_CAP = 4096;  // the kernels' least number of row values a call

// giant_steps_targets: the n targets padded to 8 in rows of steps, made and
// probed by the form's giant_rows a block at a time (each block after the
// first starting again from the last row of the one before), then
// hash_find for the values that pass. V is the width of the table's values
// (32-bit primes: u32, the targets widened to u64 lanes).
template <typename V>
double time_giant_targets(uint64_t *D, uint32_t n, const mulmod8_fixed &c, giant_rows_fn rows) {
  const hash_view ht = hash_current(table);
  size_t n8 = ((size_t)n + 7) / 8 * 8;
  uint32_t per = (uint32_t)std::max<size_t>(2, ROWS_CAP / n8);
  std::vector<uint64_t> R(per * n8);
  std::vector<uint8_t> masks(per * n8 / 8 + 8);
  uint64_t calls = std::max<uint64_t>(1, 20000000 / (n * (uint64_t)(per - 1))), hits = 0;
  double t0 = now_sec();
  for (uint64_t t = 0; t < calls; t++) {
    rows(D, R.data(), n8, per, c, ht.bits, ht.bits_mask, masks.data());
    for (uint32_t r = 1; r < per; r++) hits += row_hits<V>(ht, R.data() + r * n8, masks.data() + r * (n8 / 8), n, n8);
    memcpy(D, R.data() + (per - 1) * n8, n8 * sizeof(uint64_t));
  }
  double t1 = now_sec();
  sink = hits + D[0];
  return (t1 - t0) * 1e9 / (double)(calls * (per - 1) * n);
}

// giant_steps_lanes: each target in 8 lanes (8 successive giant steps), the
// rows of 8n lanes stepped by g^8 and probed by giant_rows in the same way
// (the lanes' per-prime set-up and the sort of the rare hits left out).
template <typename V>
double time_giant_lanes(uint64_t *L, uint32_t n, const mulmod8_fixed &c8, giant_rows_fn rows) {
  const hash_view ht = hash_current(table);
  size_t len = 8 * (size_t)n;
  uint32_t per = (uint32_t)std::max<size_t>(2, ROWS_CAP / len);
  std::vector<uint64_t> R(per * len);
  std::vector<uint8_t> masks(per * len / 8 + 8);
  uint64_t calls = std::max<uint64_t>(1, 20000000 / (len * (per - 1))), hits = 0;
  double t0 = now_sec();
  for (uint64_t t = 0; t < calls; t++) {
    rows(L, R.data(), len, per, c8, ht.bits, ht.bits_mask, masks.data());
    for (uint32_t r = 1; r < per; r++) {
      const uint64_t *Lr = R.data() + r * len;
      const uint8_t *mr = masks.data() + r * n;
      for (uint32_t s = 0; s < n; s++)
        for (uint32_t bits = mr[s]; bits; bits &= bits - 1)
          hits += hash_find<V>(ht, (V)Lr[8 * s + (uint32_t)__builtin_ctz(bits)]) != HASH_MISS;
    }
    memcpy(L, R.data() + (per - 1) * len, len * sizeof(uint64_t));
  }
  double t1 = now_sec();
  sink = hits + L[0];
  return (t1 - t0) * 1e9 / (double)(calls * (per - 1) * len);
}

// The fraction of the giant-step values x (n targets, `steps` steps by G)
// whose bit of the table's bitmap is set; untimed.
template <typename Mul>
double pass_fraction(const uint64_t *D0, uint32_t n, uint64_t G, Mul mul) {
  const hash_view ht = hash_current(table);
  std::vector<uint64_t> D(D0, D0 + n);
  uint64_t steps = std::max<uint64_t>(1, 2000000 / n), pass = 0;
  for (uint64_t t = 0; t < steps; t++)
    for (uint32_t s = 0; s < n; s++) {
      D[s] = mul(D[s], G);
      uint32_t b = (uint32_t)D[s] & ht.bits_mask;
      pass += ht.bits[b / 64] >> (b % 64) & 1;
    }
  return (double)pass / (double)(steps * n);
}

// One line per form: what the kernels run for this width, table and number
// of targets (giant steps in lanes need M >= 24, assumed here).
void time_kernels(uint64_t p, uint32_t baby, uint32_t n) {
  bool narrow = p <= UINT32_MAX;
  uint64_t seed = 12345;
  size_t n8 = ((size_t)n + 7) / 8 * 8;
  std::vector<uint64_t> D0(n8), L0(8 * (size_t)n);
  for (size_t s = 0; s < n8; s++) D0[s] = bench_random(seed) % p;
  const uint64_t g = 3, x0 = bench_random(seed) % p;
  mod64_t md;
  if (!narrow) mod64_init(md, p);
  const barrett32 br(narrow ? (uint32_t)p : 3);
  auto mul = [&](uint64_t a, uint64_t b) -> uint64_t { return narrow ? br.mul(a, b) : mulmod64(md, a, b, p); };
  uint64_t G = 1;  // the giant-step factor g^baby
  for (uint32_t i = 0; i < baby; i++) G = mul(G, g);
  uint64_t G8 = mul(mul(mul(G, G), mul(G, G)), mul(mul(G, G), mul(G, G)));
  for (uint32_t s = 0; s < n; s++) {  // lane i of target s: D[s]*G^(i+1)
    uint64_t x = D0[s];
    for (int i = 0; i < 8; i++) L0[8 * s + i] = x = mul(x, G);
  }
  // the bitmap of the table as the kernels leave it
  if (narrow)
    baby_chain2<uint32_t>(table, baby, (uint32_t)x0, (uint32_t)mul(x0, g), [&](uint32_t x) { return (uint32_t)mul(mul(x, g), g); });
  else
    baby_chain2<uint64_t>(table, baby, x0, mul(x0, g), [&](uint64_t x) { return mul(mul(x, g), g); });
  printf("p=%" PRIu64 " baby=%u (%u slots) targets=%u: %.2f%% of the giant-step values pass the bitmap\n", p, baby,
         hashtable_slots(baby), n, 100.0 * pass_fraction(D0.data(), n, G, mul));
  printf("%-12s %8s %-9s %14s %s\n", "form", "baby ns", "layout", "giant ns/tgt", "layout");
  for (int f = 0; f < SIMD_FORMS; f++) {
    simd_form form = (simd_form)f;
    if (!simd_form_available(form)) continue;
    // the kernels take the vector functions only for a form other than scalar
    steps8_fn steps8 = form != SIMD_SCALAR ? simd_steps8(form, p) : nullptr;
    mulmodn_fn muln = form != SIMD_SCALAR ? simd_mulmodn(form, p) : nullptr;
    giant_rows_fn rows = bitmap_giant_rows(form, p);
    double bns, gns;
    const char *blay, *glay;
    if (steps8 && baby >= 64) {
      blay = "8 chains";
      bns = narrow ? time_baby_fills(baby, [&] { return baby_steps8<uint32_t>(table, baby, (uint32_t)g, (uint32_t)x0, (uint32_t)p, [&](uint32_t a, uint32_t b) { return (uint32_t)mul(a, b); }, nullptr, simd_steps8_narrow(form, p), form == SIMD_IFMA); })
                   : time_baby_fills(baby, [&] { return baby_steps8<uint64_t>(table, baby, g, x0, p, mul, steps8, nullptr, form == SIMD_IFMA); });
    } else if (narrow) {  // baby_steps32
      blay = "2 chains";
      bns = time_baby_fills(baby, [&] {
        uint32_t q = (uint32_t)p, gg = (uint32_t)g, gs = shoup_pre(gg, q);
        uint32_t g2 = mulmod32_fixed(gg, gg, gs, q), g2s = shoup_pre(g2, q);
        return baby_chain2<uint32_t>(table, baby, (uint32_t)x0, mulmod32_fixed((uint32_t)x0, gg, gs, q),
                                          [=](uint32_t x) { return mulmod32_fixed(x, g2, g2s, q); });
      });
    } else {  // baby_steps64
      blay = "2 chains";
      bns = time_baby_fills(baby, [&] {
        mod64_t m2 = md;
        uint64_t g2 = mulmod64(m2, g, g, p), y = mulmod64(m2, x0, g, p);
        m2.b_over_p = (double)g2 * m2.one_over_p;
        return baby_chain2<uint64_t>(table, baby, x0, y, [=](uint64_t x) { return mulmod64_fixed(m2, x, g2, p); });
      });
    }
    std::vector<uint64_t> D = D0, L = L0;
    // 64-bit: 8 or more targets go 8 at a time; 32-bit: more than
    // LANE_TARGETS (fewer take the lanes, the bench assuming M >= 24)
    if (muln && n >= 8 && (!narrow || n > LANE_TARGETS)) {
      glay = "targets";
      mulmod8_fixed c;
      mulmod8_fixed_init(c, G, p);
      gns = narrow ? time_giant_targets<uint32_t>(D.data(), n, c, rows)
                   : time_giant_targets<uint64_t>(D.data(), n, c, rows);
    } else if (muln && n <= LANE_TARGETS) {
      glay = "lanes";
      mulmod8_fixed c8;
      mulmod8_fixed_init(c8, G8, p);
      gns = narrow ? time_giant_lanes<uint32_t>(L.data(), n, c8, rows)
                   : time_giant_lanes<uint64_t>(L.data(), n, c8, rows);
    } else if (narrow) {
      glay = "scalar";
      std::vector<uint32_t> D32(D0.begin(), D0.begin() + n);
      uint32_t q = (uint32_t)p, gg = (uint32_t)G, gs = shoup_pre(gg, q);
      gns = time_giant_scalar<uint32_t>(D32.data(), n, [=](uint32_t x) { return mulmod32_fixed(x, gg, gs, q); });
    } else {
      glay = "scalar";
      mod64_t m2 = md;
      m2.b_over_p = (double)G * m2.one_over_p;
      gns = time_giant_scalar<uint64_t>(D.data(), n, [=](uint64_t x) { return mulmod64_fixed(m2, x, G, p); });
    }
    printf("%-12s %8.2f %-9s %14.2f %s\n", simd_form_name(form), bns, blay, gns, glay);
  }
  if (!narrow) mod64_fini(md);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "primes") == 0) {
    uint64_t lo = strtoull(argv[2], nullptr, 0), hi = strtoull(argv[3], nullptr, 0);
    uint64_t count = 0;
    const uint64_t chunk = 50000000;
    for (uint64_t a = lo; a <= hi; a += chunk) {
      uint64_t b = hi - a < chunk ? hi : a + chunk - 1;
      count += ref_primes(a, b).size();
      if (b == hi) break;
    }
    printf("%" PRIu64 "\n", count);
    return 0;
  }
  bool mont = argc == 4 && strcmp(argv[1], "step-mont") == 0;
  if (argc == 4 && (strcmp(argv[1], "step") == 0 || mont)) {
    uint64_t p = strtoull(argv[2], nullptr, 0) | 1;
    while (!exact_is_prime64(p)) p += 2;
    uint32_t baby = (uint32_t)strtoul(argv[3], nullptr, 0);
    if (baby < 1) baby = 1;
    if (baby > 32767) baby = 32767;
    init_hashtable(table, baby);
    const uint64_t steps = 20000000;
    double ns = p < UINT64_C(4294967296)       ? time_steps32((uint32_t)p, baby, steps)
                : p < (UINT64_C(1) << 51) && !mont ? time_steps64(p, baby, steps)
                                                   : time_steps_mont(p, baby, steps);
    printf("%.2f\n", ns);
    fini_hashtable(table);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "forms") == 0) {
    uint64_t p = next_prime(strtoull(argv[2], nullptr, 0));
    printf("p=%" PRIu64 " best form %s\n", p, simd_form_name(simd_best_form()));
    for (int f = 0; f < SIMD_FORMS; f++) {
      double ns = time_form((simd_form)f, p);
      if (ns < 0)
        printf("%-12s n/a\n", simd_form_name((simd_form)f));
      else
        printf("%-12s %.3f\n", simd_form_name((simd_form)f), ns);
    }
    printf("%-12s %.3f\n", "kernel", time_kernel_product(p));
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "symbols") == 0) {
    uint64_t p0 = strtoull(argv[2], nullptr, 0), k0 = strtoull(argv[3], nullptr, 0), k1 = strtoull(argv[4], nullptr, 0);
    std::vector<uint64_t> cores;
    for (uint64_t k = k0 | 1; k <= k1; k += 2) cores.push_back(core64(k));
    std::vector<uint64_t> primes = ref_primes(p0, p0 + 4000000);
    std::vector<int32_t> out(cores.size());
    core_symbols cs;
    cs.init(cores.data(), cores.size());
    core_symbols_cursor cur;
    int64_t check = 0;
    double t0 = now_sec();
    for (uint64_t p : primes)
      for (size_t i = 0; i < cores.size(); i++) check += legendre64(cores[i], p);
    double t1 = now_sec();
    for (uint64_t p : primes) {
      cs.get(p, out.data(), cur);
      for (int32_t s : out) check -= s;
    }
    double t2 = now_sec();
    printf("%zu cores, %zu primes: direct %.3f us, from factors %.3f us per prime%s\n", cores.size(), primes.size(),
           (t1 - t0) * 1e6 / (double)primes.size(), (t2 - t1) * 1e6 / (double)primes.size(),
           check == 0 ? "" : " (the two DISAGREE)");
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "factor") == 0) {
    std::vector<uint64_t> primes;
    for (uint64_t q = 4294967291u; primes.size() < 40; q -= 2)
      if (exact_is_prime64(q)) primes.push_back(q);
    uint64_t sum = 0;
    double t0 = now_sec();
    for (size_t i = 0; i + 1 < primes.size(); i += 2) sum += core64(primes[i] * primes[i + 1]);
    double t1 = now_sec();
    sink = sum;
    printf("%.3f\n", (t1 - t0) * 1e3 / (double)(primes.size() / 2));
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "inverse") == 0) {
    uint64_t p = next_prime(strtoull(argv[2], nullptr, 0));
    size_t n = strtoull(argv[3], nullptr, 0);
    std::vector<uint64_t> a(n), out(n);
    for (size_t i = 0; i < n; i++) a[i] = (1201 + 2 * i) * 0x9E3779B97F4A7C15ull % p;
    const int reps = 20000;
    uint64_t check = 0;
    double t0 = now_sec();
    for (int r = 0; r < reps; r++)
      for (size_t i = 0; i < n; i++) check += invmod64(a[i], p);
    double t1 = now_sec();
    mod64_t md;
    mod64_init(md, p);
    for (int r = 0; r < reps; r++) {
      batch_inverse<uint64_t>(a.data(), out.data(), n,
                              [p, md](uint64_t x, uint64_t y) { return mulmod64(md, x, y, p); },
                              [p](uint64_t x) { return invmod64(x, p); });
      for (uint64_t x : out) check -= x;
    }
    mod64_fini(md);
    double t2 = now_sec();
    printf("p=%" PRIu64 ", %zu residues: one by one %.3f us, batch %.3f us%s\n", p, n, (t1 - t0) * 1e6 / reps,
           (t2 - t1) * 1e6 / reps, check == 0 ? "" : " (the two DISAGREE)");
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "kernel") == 0) {
    // P in digits or as 1e13
    uint64_t p = next_prime(strpbrk(argv[2], "eE") ? (uint64_t)strtod(argv[2], nullptr) : strtoull(argv[2], nullptr, 0));
    uint32_t baby = (uint32_t)strtoul(argv[3], nullptr, 0), n = (uint32_t)strtoul(argv[4], nullptr, 0);
    if (p >= (UINT64_C(1) << 51)) {
      fprintf(stderr, "kernel: P must lie below 2^51\n");
      return 2;
    }
    baby = std::clamp<uint32_t>(baby, 8, 32767);
    n = std::clamp<uint32_t>(n, 1, 100000);
    init_hashtable(table, baby);
    time_kernels(p, baby, n);
    fini_hashtable(table);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "mul") == 0) {
    uint64_t p = strtoull(argv[2], nullptr, 0) | 1;
    while (!exact_is_prime64(p) && p < UINT64_C(18446744073709551557)) p += 2;
    time_products(p);
    return 0;
  }
  fprintf(stderr,
          "usage: %s kernel P BABY TARGETS | step P BABY | step-mont P BABY | primes LO HI | forms P |\n"
          "       symbols P K0 K1 | factor | inverse P N | mul P\n",
          argv[0]);
  return 2;
}
