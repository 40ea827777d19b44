// Micro-benchmarks of the sieve kernels' steps, of the set-up helpers and of
// the modular products. Also counts the primes of a range, so that
// bench/run.sh can turn a run's time into primes per second.
//
//   qx_microbench kernel P BABY TARGETS [GIANT]  the kernels' own steps
//                                (engine/kernels.h; from 2^51 on those of the
//                                Montgomery stage, engine/montgomery.h) for a
//                                prime near P and each step form the processor has:
//                                ns per baby step (a whole table fill of
//                                BABY values, hash_clear included), ns per
//                                giant-step value per target for TARGETS
//                                targets and GIANT giant steps (default 128:
//                                the first lookups, then product, bitmap
//                                probe, chained lookup of the values that
//                                pass), the layouts the kernels choose, and
//                                the fraction of values that pass the bitmap.
//   qx_microbench step P BABY    the scalar reference: one giant step of the
//                                kernels' scalar giant steps in one dependent
//                                chain (a product by the giant-step factor
//                                and the lookup) for a prime near P with BABY
//                                baby steps in the table (Montgomery form
//                                from 2^51 on); not what the vector forms run
//   qx_microbench step-mont P BABY  the same in Montgomery form at any P
//                                above 2^32
//   qx_microbench primes LO HI   number of odd primes in [LO, HI]
//   qx_microbench forms P        ns per product by a fixed factor for a prime
//                                near P: each 8-lane form (runs of steps in 8
//                                chains; from 2^51 on the Montgomery stage's
//                                lanes, in their four chains below 2^63), its
//                                walk rows (ns per lane-step of 64 lanes) and
//                                the kernels' scalar product (one chain)
//   qx_microbench symbols P K0 K1  us per prime near P for the Jacobi symbols
//                                of the cores of the odd k in [K0, K1]:
//                                direct, and from the cores' factors
//   qx_microbench factor         ms per factorisation of a product of two
//                                primes near 2^32
//   qx_microbench inverse P N    us per prime near P for the inverses of N
//                                residues: one extended Euclid each, and
//                                one batch
//   qx_microbench rectangle P K0 K1 N1 SEQS  ns per prime near P (b=2,
//                                c=+1, n 1..N1) under each form: the kernel
//                                of the rectangle of the odd k in K0..K1
//                                (engine/rectangle.h), and the walk over
//                                the exponents (engine/walk.h) for SEQS
//                                listed sequences of odd k, spread over
//                                K0..K1 and the first SEQS from K0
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
#include "engine/bsgs.h"
#include "simd/bitmap_probe.h"
#include "arith/batch_inverse.h"
#include "arith/core_symbols.h"
#include "engine/hashtable.h"
#include "arith/montgomery64.h"
#include "arith/powmod64_k8.h"
#include "engine/prime_state.h"
#include "engine/rectangle.h"
#include "engine/walk.h"
#include "reference.h"
#include "sieve_tables.h"
#include "simd/simd_mont.h"
#include "simd/simd_mulmod.h"
#include "simd/walk_rows.h"
#include "testutil.h"

namespace {

volatile uint64_t sink;  // keeps the measured loops from being optimised away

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

// ns per product of the form's 8-lane runs of steps for p.
double time_form(simd_form form, uint64_t p) {
  const bool mont = p >= MONT_FROM;
  steps8_fn steps = mont ? simd_mont_steps8(form) : simd_steps8(form, p);
  if (!steps) return -1;
  mulmod8_fixed c;
  mulmod8_fixed_init(c, 3, p);
  if (mont) mulmod8_fixed_square(c, 9);  // the chains of the Montgomery stage's baby steps
  uint64_t x[8], out[8 * 64];
  for (int i = 0; i < 8; i++) x[i] = (12345 + 1000 * i) % p;
  const uint64_t runs = 400000;
  double t0 = now_sec();
  for (uint64_t r = 0; r < runs; r++) steps(x, out, 64, c);
  double t1 = now_sec();
  sink = x[0] + out[7];
  return (t1 - t0) * 1e9 / (double)(runs * 64 * 8);
}

// ns per lane-step of the walk's rows in the form (64 lanes, no value at
// most the bound); -1 where the form has none for p.
double time_rows(simd_form form, uint64_t p) {
  walk_rows_fn rows = p >= MONT_FROM ? simd_walk_rows_mont(form) : simd_walk_rows(form, p);
  if (!rows) return -1;
  mulmod8_fixed c;
  mulmod8_fixed_init(c, 3, p);
  uint64_t x[64];
  for (int i = 0; i < 64; i++) x[i] = (p / 2 + 1000 * (uint64_t)i) % p;
  std::vector<walk_hit> hits(4096);
  const uint64_t runs = 20000;
  const uint32_t R = 256;
  double t0 = now_sec();
  for (uint64_t r = 0; r < runs; r++) {
    uint32_t row = 0;
    size_t found = 0;
    rows(x, 64, R, c, 0, hits.data(), hits.size(), &row, &found);
  }
  double t1 = now_sec();
  sink = x[0];
  return (t1 - t0) * 1e9 / (double)(runs * R * 64);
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
// The kernels' own code (engine/kernels.h) on a prime_state sized for a plan
// of TARGETS targets, BABY baby steps and GIANT giant steps in each form.

uint64_t bench_random(uint64_t &s) {  // splitmix64: fixed seeds, repeatable runs
  uint64_t z = (s += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  return z ^ (z >> 31);
}

// The fraction of the giant-step values (n targets D0, steps by G) whose
// bit of the table's bitmap is set; untimed.
template <typename Mul>
double pass_fraction(const hashtable &t, const uint64_t *D0, uint32_t n, uint64_t G, Mul mul) {
  const hash_view ht = hash_current(t);
  std::vector<uint64_t> D(D0, D0 + n);
  uint64_t steps = std::max<uint64_t>(1, 2000000 / n), pass = 0;
  for (uint64_t t = 0; t < steps; t++)
    for (uint32_t s = 0; s < n; s++) {
      D[s] = mul(D[s], G);
      pass += hash_may_hold(ht, D[s]);
    }
  return (double)pass / (double)(steps * n);
}

// The plan of the bench: n targets of one sequence (Q = 1), baby and giant
// steps, the step form; the per-prime set-up is not run, so the plan's
// tables stay empty.
sieve_plan bench_plan(simd_form form, uint32_t baby, uint32_t giant, uint32_t n) {
  sieve_plan pl;
  set_step_form(pl, form);
  pl.pseq_count = 1;
  pl.psub_count = n;
  pl.Q = 1;
  pl.sieve_low = 0;
  set_plan_sizes(pl, baby, giant);
  return pl;
}

// ns per baby step over whole table fills by the kernels' baby steps.
double time_baby(prime_state &ps, uint64_t p, uint64_t g, uint64_t x0, uint32_t baby) {
  uint64_t fills = std::max<uint64_t>(1, 10000000 / baby), orders = 0;
  double t0 = now_sec();
  for (uint64_t f = 0; f < fills; f++)
    orders += p <= UINT32_MAX   ? kernel_baby_steps32(ps, (uint32_t)g, (uint32_t)x0, (uint32_t)p)
              : p >= MONT_FROM ? baby_steps_mont(ps, to_mont(ps.mt, g), to_mont(ps.mt, x0))
                               : kernel_baby_steps64(ps, g, x0, p);
  double t1 = now_sec();
  sink = orders + ps.ht.htable[0];
  if (orders) fprintf(stderr, "warning: the generator's order is at most BABY; the figures are not the kernels'\n");
  return (t1 - t0) * 1e9 / (double)(fills * baby);
}

// ns per giant-step value (giant values of each of n targets: the first
// lookups and the giant steps) of the kernels' giant steps, the targets D0
// each time; *layout the layout they chose.
double time_giant(prime_state &ps, uint64_t p, const std::vector<uint64_t> &D0, uint32_t n, uint32_t giant, uint64_t G,
                  const char **layout) {
  uint64_t runs = std::max<uint64_t>(1, 20000000 / ((uint64_t)n * giant)), hits = 0;
  double t0 = now_sec();
  for (uint64_t r = 0; r < runs; r++) {
    if (p <= UINT32_MAX)
      for (uint32_t s = 0; s < n; s++) ((uint32_t *)ps.D64)[s] = (uint32_t)D0[s];
    else
      std::copy(D0.begin(), D0.begin() + n, ps.D64);
    ps.found.clear();
    *layout = p >= MONT_FROM ? kernel_giant_mont(ps, n, to_mont(ps.mt, G), false) : kernel_giant_steps(ps, n, p);
    hits += ps.found.size();
  }
  double t1 = now_sec();
  sink = hits;
  return (t1 - t0) * 1e9 / (double)(runs * n * giant);
}

// ns per giant step of the kernels' scalar giant steps (engine/kernels.h)
// in one dependent chain: one target, `steps` products by the giant-step
// factor 3^BABY, each with its lookup, after the kernels' scalar baby steps
// fill the table with the BABY powers of 3 (in Montgomery form with `mont`).
double time_scalar_steps(uint64_t p, uint32_t baby, uint64_t steps, bool mont) {
  const sieve_plan pl = bench_plan(SIMD_SCALAR, baby, (uint32_t)steps + 1, 1);
  prime_state ps(pl);
  const uint64_t g = 3, D0 = 12345 % p;
  double t0, t1;
  if (mont) {
    ps.mt = mont64_make(p);
    const mont64 &c = ps.mt;
    baby_steps_mont(ps, to_mont(c, g), c.one);
    ps.D64[0] = to_mont(c, D0);
    const uint64_t G = mont_pow(c, to_mont(c, g), baby);
    t0 = now_sec();
    kernel_giant_mont(ps, 1, G, false);
    t1 = now_sec();
  } else if (p <= UINT32_MAX) {
    ps.bQ32 = (uint32_t)g;  // the kernel steps by bQ32^baby
    kernel_baby_steps32(ps, (uint32_t)g, 1, (uint32_t)p);
    ((uint32_t *)ps.D64)[0] = (uint32_t)D0;
    t0 = now_sec();
    kernel_giant_steps(ps, 1, p);
    t1 = now_sec();
  } else {
    mod64_init(ps.md, p);
    ps.bQ64 = g;
    kernel_baby_steps64(ps, g, 1, p);
    ps.D64[0] = D0;
    t0 = now_sec();
    kernel_giant_steps(ps, 1, p);
    t1 = now_sec();
    mod64_fini(ps.md);
  }
  sink = ps.found.size() + ps.D64[0];
  return (t1 - t0) * 1e9 / (double)steps;
}

// One line per form: what the kernels run for this width, table, number of
// targets and giant steps.
void time_kernels(uint64_t p, uint32_t baby, uint32_t giant, uint32_t n) {
  bool narrow = p <= UINT32_MAX;
  uint64_t seed = 12345;
  std::vector<uint64_t> D0(n);
  for (uint32_t s = 0; s < n; s++) D0[s] = bench_random(seed) % p;
  const uint64_t g = 3, x0 = bench_random(seed) % p;
  mod64_t md;
  const bool mont = p >= MONT_FROM, fp = !narrow && !mont;
  if (fp) mod64_init(md, p);
  const barrett32 br(narrow ? (uint32_t)p : 3);
  auto mul = [&](uint64_t a, uint64_t b) -> uint64_t {
    return narrow ? br.mul(a, b) : fp ? mulmod64(md, a, b, p) : mulmod_exact(a, b, p);
  };
  uint64_t G = 1;  // the giant-step factor g^baby
  for (uint32_t i = 0; i < baby; i++) G = mul(G, g);
  bool first = true;
  for (int f = 0; f < SIMD_FORMS; f++) {
    simd_form form = (simd_form)f;
    if (!simd_form_available(form)) continue;
    const sieve_plan pl = bench_plan(form, baby, giant, n);
    prime_state ps(pl);
    ps.md = md;
    if (mont) ps.mt = mont64_make(p);
    ps.bQ32 = (uint32_t)g;
    ps.bQ64 = g;
    bool vec = form != SIMD_SCALAR && baby >= 64;
    double bns = time_baby(ps, p, g, x0, baby);
    if (first) {  // the bitmap of the table as the kernels leave it
      printf("p=%" PRIu64 " baby=%u (%u slots) giant=%u targets=%u: %.2f%% of the giant-step values pass the bitmap\n",
             p, baby, hashtable_slots(baby, pl.hash_density), giant, n, 100.0 * pass_fraction(ps.ht, D0.data(), n, G, mul));
      printf("%-12s %8s %-9s %14s %s\n", "form", "baby ns", "layout", "giant ns/tgt", "layout");
      first = false;
    }
    const char *glay = "";
    double gns = time_giant(ps, p, D0, n, giant, G, &glay);
    printf("%-12s %8.2f %-9s %14.2f %s\n", simd_form_name(form), bns, vec ? "8 chains" : "2 chains", gns, glay);
  }
  if (fp) mod64_fini(md);
}

// The primes of a bench near p: count of them from p on.
std::vector<uint64_t> primes_near(uint64_t p, int count) {
  std::vector<uint64_t> out;
  for (uint64_t q = next_prime(p); (int)out.size() < count; q = next_prime(q + 1)) out.push_back(q);
  return out;
}

// ns per prime of the rectangle's kernel in the form; its solutions in *found.
double time_rectangle(const rectangle &r, simd_form form, const std::vector<uint64_t> &primes, size_t *found) {
  rectangle_state st(r);
  st.set_form(form);
  *found = 0;
  double t0 = now_sec();
  for (uint64_t p : primes) {
    bool done = false;
    while (!done) {
      st.found.clear();
      done = rectangle_prime(st, p);
      *found += st.found.size();
    }
  }
  return (now_sec() - t0) * 1e9 / (double)primes.size();
}

// ns per prime of the walk (walk_prime, forced) for the sequences k*2^n+1
// of these k, n 1..n1, in the form; its solutions in *found.
double time_walk(const std::vector<uint64_t> &ks, uint32_t n1, simd_form form, const std::vector<uint64_t> &primes,
                 size_t *found) {
  std::vector<table_seq> seqs;
  std::vector<table_sub> subs;
  for (uint64_t k : ks) {
    subs.push_back({(uint32_t)seqs.size(), 0, 1, 0});
    seqs.push_back({k, 1});
  }
  static sieve_table t;  // the plan reads it while it is made
  install_tables(t, 2, 1, 1, n1, seqs, subs);
  sieve_plan plan = make_test_plan(t, KERNEL_WALK);
  set_step_form(plan, form);
  prime_state ps(plan);
  *found = 0;
  double t0 = now_sec();
  for (uint64_t p : primes) {
    ps.found.clear();
    walk_prime(ps, p);
    *found += ps.found.size();
  }
  double ns = (now_sec() - t0) * 1e9 / (double)primes.size();
  t = sieve_table();
  return ns;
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
    if (baby > BABY_STEPS_MAX) baby = BABY_STEPS_MAX;
    const uint64_t steps = 20000000;
    printf("%.2f\n", time_scalar_steps(p, baby, steps, p > UINT32_MAX && (mont || p >= MONT_FROM)));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "forms") == 0) {
    uint64_t p = next_prime(strtoull(argv[2], nullptr, 0));
    printf("p=%" PRIu64 " best form %s\n", p, simd_form_name(simd_best_form()));
    for (int f = 0; f < SIMD_FORMS; f++) {
      double ns = time_form((simd_form)f, p), rows = time_rows((simd_form)f, p);
      if (ns < 0)
        printf("%-12s n/a\n", simd_form_name((simd_form)f));
      else if (rows < 0)
        printf("%-12s %.3f\n", simd_form_name((simd_form)f), ns);
      else
        printf("%-12s %.3f  walk rows %.3f\n", simd_form_name((simd_form)f), ns, rows);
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
  if (argc == 7 && strcmp(argv[1], "rectangle") == 0) {
    const uint64_t p0 = strtoull(argv[2], nullptr, 0), k0 = strtoull(argv[3], nullptr, 0) | 1,
                   k1 = strtoull(argv[4], nullptr, 0);
    const uint32_t n1 = (uint32_t)strtoul(argv[5], nullptr, 0), seqs = (uint32_t)strtoul(argv[6], nullptr, 0);
    rectangle r;
    r.base = 2;
    r.c = {1};
    r.k_min = k0;
    r.k_max = k1;
    r.n_min = 1;
    r.n_max = n1;
    const uint64_t odd = (k1 - k0) / 2 + 1;
    std::vector<uint64_t> spread, first;
    for (uint32_t i = 0; i < seqs; i++) spread.push_back(k0 + 2 * (odd - 1 - (odd - 1) * i / seqs));
    std::sort(spread.begin(), spread.end());
    for (uint32_t i = 0; i < seqs; i++) first.push_back(k0 + 2 * i);
    const std::vector<uint64_t> primes = primes_near(p0, 400);
    printf("%" PRIu64 " odd k in %" PRIu64 "..%" PRIu64 ", n 1..%u, %zu primes from %" PRIu64 " (span %u, of %u sequences from k=%" PRIu64 ": %u)\n",
           odd, k0, k1, n1, primes.size(), primes[0], walk_span(primes[0], k1, 2), seqs, k0,
           walk_span(primes[0], first.back(), 2));
    printf("%-12s %14s %14s %14s  (ns per prime; solutions)\n", "form", "rectangle", "walk spread", "walk first");
    for (int f = 0; f < SIMD_FORMS; f++) {
      if (!simd_form_available((simd_form)f)) continue;
      size_t a, b, c;
      const double tr = time_rectangle(r, (simd_form)f, primes, &a);
      const double ts = time_walk(spread, n1, (simd_form)f, primes, &b);
      const double tf = time_walk(first, n1, (simd_form)f, primes, &c);
      printf("%-12s %14.0f %14.0f %14.0f  (%zu; %zu; %zu)  rectangle/spread %.2f, /first %.2f\n",
             simd_form_name((simd_form)f), tr, ts, tf, a, b, c, tr / ts, tr / tf);
    }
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
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "kernel") == 0) {
    // P in digits or as 1e13
    uint64_t p = next_prime(strpbrk(argv[2], "eE") ? (uint64_t)strtod(argv[2], nullptr) : strtoull(argv[2], nullptr, 0));
    uint32_t baby = (uint32_t)strtoul(argv[3], nullptr, 0), n = (uint32_t)strtoul(argv[4], nullptr, 0);
    uint32_t giant = argc == 6 ? (uint32_t)strtoul(argv[5], nullptr, 0) : 128;
    baby = std::clamp<uint32_t>(baby, 8, BABY_STEPS_MAX);
    n = std::clamp<uint32_t>(n, 1, 100000);
    giant = std::clamp<uint32_t>(giant, 2, 100000);
    time_kernels(p, baby, giant, n);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "mul") == 0) {
    uint64_t p = strtoull(argv[2], nullptr, 0) | 1;
    while (!exact_is_prime64(p) && p < UINT64_C(18446744073709551557)) p += 2;
    time_products(p);
    return 0;
  }
  fprintf(stderr,
          "usage: %s kernel P BABY TARGETS [GIANT] | step P BABY | step-mont P BABY | primes LO HI | forms P |\n"
          "       symbols P K0 K1 | factor | inverse P N | mul P\n",
          argv[0]);
  return 2;
}
