// Micro-benchmark of one giant step of the sieve kernels: a multiplication
// by the fixed giant-step factor modulo p and a lookup in the baby-step
// hashtable, in the 32-bit and the 64-bit forms. Also counts the primes of
// a range, so that bench/run.sh can turn a run's time into primes per second.
//
//   qx_microbench step P BABY    time of one step for a prime near P with
//                                BABY baby steps in the table (Montgomery
//                                form from 2^51 on)
//   qx_microbench step-mont P BABY  the same in Montgomery form at any P
//                                above 2^32
//   qx_microbench primes LO HI   number of odd primes in [LO, HI]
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
#include "hashtable.h"
#include "montgomery64.h"
#include "powmod64_k8.h"
#include "prime_state.h"
#include "reference.h"

namespace {

volatile uint64_t sink;  // keeps the measured loops from being optimised away

double now_sec() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills the table with BABY baby steps of base 3 and times `steps` giant
// steps; returns nanoseconds per step.
double time_steps64(uint64_t p, uint32_t baby, uint64_t steps) {
  mod64_init(p);
  uint64_t g = 3;
  ps.b_over_p = (double)g * ps.one_over_p;
  hash_clear();
  uint64_t x = 1;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert64(i, x);
    x = mulmod64_fixed(x, g, p);
  }
  uint64_t G = x;  // g^baby: the giant-step factor
  ps.b_over_p = (double)G * ps.one_over_p;
  uint64_t D = 12345 % p, hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mulmod64_fixed(D, G, p);
    hits += hash_lookup64(D) != HASH_MISS;
  }
  double t1 = now_sec();
  mod64_fini();
  sink = D + hits;
  return (t1 - t0) * 1e9 / (double)steps;
}

// The same step in Montgomery form (the baby steps and the giant-step
// factor as forms, the product by the fixed factor), valid for any odd p.
double time_steps_mont(uint64_t p, uint32_t baby, uint64_t steps) {
  mont64 c = mont64_make(p);
  mont64_factor g = mont_factor(c, to_mont(c, 3));
  hash_clear();
  uint64_t x = c.one;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert64(i, x);
    x = mont_mul_fixed(c, x, g);
  }
  mont64_factor G = mont_factor(c, x);
  uint64_t D = to_mont(c, 12345), hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mont_mul_fixed(c, D, G);
    hits += hash_lookup64(D) != HASH_MISS;
  }
  double t1 = now_sec();
  sink = D + hits;
  return (t1 - t0) * 1e9 / (double)steps;
}

double time_steps32(uint32_t p, uint32_t baby, uint64_t steps) {
  hash_clear();
  uint32_t x = 1, g = 3;
  for (uint32_t i = 0; i < baby; i++) {
    hash_insert32(i, x);
    x = mulmod32(x, g, p);
  }
  uint32_t G = x, Gs = shoup_pre(G, p);  // the kernels' fixed-factor product
  uint32_t D = 12345 % p;
  uint64_t hits = 0;
  double t0 = now_sec();
  for (uint64_t s = 0; s < steps; s++) {
    D = mulmod32_fixed(D, G, Gs, p);
    hits += hash_lookup32(D) != HASH_MISS;
  }
  double t1 = now_sec();
  sink = D + hits;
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
    mod64_init(p);
    ps.b_over_p = (double)y * ps.one_over_p;
    printf("  %-28s %7.2f ns\n", "mulmod64_fixed (float)", time_chain(steps, x0, [&](uint64_t x) { return mulmod64_fixed(x, y, p); }));
    printf("  %-28s %7.2f ns\n", "mulmod64 (float)", time_chain(steps, x0, [&](uint64_t x) { return mulmod64(x, y, p); }));
    mod64_fini();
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
    mod64_init(p);
    printf("  %-28s %7.2f ns\n", "powmod64_k8 (float)", time_chain(uses, x0, [&](uint64_t x) {
             return powmod64_k8((x + 2) % p, n, p, ps.one_over_p); }));
    mod64_fini();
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
    init_hashtable(baby);
    const uint64_t steps = 20000000;
    double ns = p < UINT64_C(4294967296)       ? time_steps32((uint32_t)p, baby, steps)
                : p < (UINT64_C(1) << 51) && !mont ? time_steps64(p, baby, steps)
                                                   : time_steps_mont(p, baby, steps);
    printf("%.2f\n", ns);
    fini_hashtable();
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "mul") == 0) {
    uint64_t p = strtoull(argv[2], nullptr, 0) | 1;
    while (!exact_is_prime64(p) && p < UINT64_C(18446744073709551557)) p += 2;
    time_products(p);
    return 0;
  }
  fprintf(stderr, "usage: %s step P BABY | step-mont P BABY | primes LO HI | mul P\n", argv[0]);
  return 2;
}
