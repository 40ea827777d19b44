// Micro-benchmark of one giant step of the sieve kernels: a multiplication
// by the fixed giant-step factor modulo p and a lookup in the baby-step
// hashtable, in the 32-bit and the 64-bit forms. Also counts the primes of
// a range, so that bench/run.sh can turn a run's time into primes per second.
// Also the set-up helpers and the vector products on their own.
//
//   qx_microbench step P BABY    time of one step for a prime near P with
//                                BABY baby steps in the table (Montgomery
//                                form from 2^51 on)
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
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arithmetic32.h"
#include "arithmetic64.h"
#include "batch_inverse.h"
#include "core_symbols.h"
#include "hashtable.h"
#include "montgomery64.h"
#include "powmod64_k8.h"
#include "prime_state.h"
#include "reference.h"
#include "simd_mulmod.h"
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
  fprintf(stderr, "usage: %s step P BABY | primes LO HI | forms P | symbols P K0 K1 | factor | inverse P N\n",
          argv[0]);
  if (argc == 3 && strcmp(argv[1], "mul") == 0) {
    uint64_t p = strtoull(argv[2], nullptr, 0) | 1;
    while (!exact_is_prime64(p) && p < UINT64_C(18446744073709551557)) p += 2;
    time_products(p);
    return 0;
  }
  fprintf(stderr, "usage: %s step P BABY | step-mont P BABY | primes LO HI | mul P\n", argv[0]);
  return 2;
}
