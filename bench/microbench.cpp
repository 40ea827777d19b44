// Micro-benchmark of one giant step of the sieve kernels: a multiplication
// by the fixed giant-step factor modulo p and a lookup in the baby-step
// hashtable, in the 32-bit and the 64-bit forms. Also counts the primes of
// a range, so that bench/run.sh can turn a run's time into primes per second.
//
//   qx_microbench step P BABY    time of one step for a prime near P with
//                                BABY baby steps in the table
//   qx_microbench primes LO HI   number of odd primes in [LO, HI]
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arithmetic32.h"
#include "arithmetic64.h"
#include "hashtable.h"
#include "prime_state.h"
#include "reference.h"

namespace {

volatile uint64_t sink;  // keeps the measured loops from being optimised away
hashtable table;         // the baby-step table of the measured loops

uint64_t next_prime(uint64_t p) {
  for (;; p++) {
    std::vector<uint64_t> v = ref_primes(p, p);
    if (!v.empty()) return p;
  }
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
  if (argc == 4 && strcmp(argv[1], "step") == 0) {
    uint64_t p = next_prime(strtoull(argv[2], nullptr, 0));
    uint32_t baby = (uint32_t)strtoul(argv[3], nullptr, 0);
    if (baby < 1) baby = 1;
    if (baby > 32767) baby = 32767;
    init_hashtable(table, baby);
    const uint64_t steps = 20000000;
    double ns = p < UINT64_C(4294967296) ? time_steps32((uint32_t)p, baby, steps) : time_steps64(p, baby, steps);
    printf("%.2f\n", ns);
    fini_hashtable(table);
    return 0;
  }
  fprintf(stderr, "usage: %s step P BABY | primes LO HI\n", argv[0]);
  return 2;
}
