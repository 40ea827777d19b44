// The GFN sieve's parts, timed apart over one range of primes: the
// generator of the primes p = 1 (mod 2N), the kernel (root of unity, the N/2
// root products, the filter of the roots up to x_max), the root products
// alone in the same form (the kernel's own, gfn_root_products: the form's
// product throughput, the kernel's target), and the removals (eliminate_term over the table of x, with the
// factor check) of what the kernel found.
//
// The walk is untested, as in a run: the kernel tests the numbers above 2^40.
//
//   qx_gfnbench N X_MAX P0 RANGE [FORM]   primes P0 <= p <= P0 + RANGE; FORM
//                                         0 scalar, 1 avx2, 2 avx512ifma,
//                                         3 Montgomery (default: the best)
//
// Prints per part the seconds (the best of 5 for all but the removals, which
// change the table) and the microseconds per 1e9 of p range.
#include <chrono>
#include <cstring>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "arith/factor64.h"
#include "arith/gfn_primes.h"
#include "engine/gfn_kernel.h"
#include "engine/prime_state.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"
#include "simd/simd_mulmod.h"

static double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: qx_gfnbench N X_MAX P0 RANGE [FORM]\n");
    return 2;
  }
  uint32_t N = (uint32_t)strtoul(argv[1], nullptr, 0);
  uint32_t x_max = (uint32_t)strtod(argv[2], nullptr);
  uint64_t p0 = (uint64_t)strtod(argv[3], nullptr), range = (uint64_t)strtod(argv[4], nullptr);
  // FORM: a form's name or number (0 scalar, 1 avx2, 2 avx512ifma, 3 the
  // Montgomery products alone); the best the processor has by default.
  int form = simd_best_form();
  if (argc > 5) {
    static const char *const names[] = {"scalar", "avx2", "avx512ifma", "montgomery"};
    char *end;
    long number = strtol(argv[5], &end, 10);
    form = -1;
    if (*end == '\0' && end != argv[5] && number >= 0 && number <= SIMD_FORMS) form = (int)number;
    for (int i = 0; i <= SIMD_FORMS; i++)
      if (strcmp(argv[5], names[i]) == 0) form = i;
    if (form < 0) {
      fprintf(stderr, "FORM: scalar, avx2, avx512ifma, montgomery or their numbers 0 to 3, not `%s'\n", argv[5]);
      return 2;
    }
  }
  if (N < 16 || !gfn_exponent_valid(N)) {
    fprintf(stderr, "N: a power of two of at least 16\n");
    return 2;
  }

  double t0 = now();
  std::vector<uint64_t> primes;
  {
    gfn_prime_walk w(p0, p0 + range, 2 * (uint64_t)N, false);
    uint64_t buf[1024];
    while (!w.done())
      for (uint32_t n = w.next(buf, 1024), i = 0; i < n; i++) primes.push_back(buf[i]);
  }
  double t_gen = now() - t0;

  sieve_table t;
  gfn_new_sieve(t, N, "bench");
  t.n_min = 2;
  t.n_max = x_max;
  gfn_finish_candidates(t);
  t.settings.min_factor_to_report = UINT64_MAX;
  const gfn_plan plan = make_gfn_plan(N, t.n_max, form);
  // The primes among the numbers walked, for the products alone.
  std::vector<uint64_t> real;
  for (uint64_t p : primes)
    if (p <= gfn_prime_walk::TESTED_FROM || strong_probable_prime(p)) real.push_back(p);
  prime_state ps(plan);
  std::vector<std::pair<uint64_t, uint32_t>> found;
  // Best of REPEAT for the generator, the kernel and the products, taken in
  // turn, so that a busy machine slows each alike.
  const int REPEAT = 5;
  double t_kernel = 1e30, t_products = 1e30, t_tests = 1e30;
  uint64_t sum = 0;
  for (int rep = 0; rep < REPEAT; rep++) {
    found.clear();
    t0 = now();
    for (uint64_t p : primes) {
      ps.found.clear();
      gfn_sieve_prime(ps, p);
      for (const solution &s : ps.found) found.push_back({p, s.m});
    }
    t_kernel = std::min(t_kernel, now() - t0);
    t0 = now();
    for (uint64_t p : real) sum += gfn_root_products(plan, p);
    t_products = std::min(t_products, now() - t0);
    t0 = now();
    for (uint64_t p : primes) sum += p > gfn_prime_walk::TESTED_FROM && strong_probable_prime(p);
    t_tests = std::min(t_tests, now() - t0);
    t0 = now();
    gfn_prime_walk w(p0, p0 + range, 2 * (uint64_t)N, false);
    uint64_t buf[1024];
    while (!w.done()) sum += w.next(buf, 1024);
    t_gen = std::min(t_gen, now() - t0);
  }

  t0 = now();
  uint32_t removed = 0;
  for (auto [p, m] : found) gfn_eliminate(t, m, p, [&](uint32_t) { removed++; });
  double t_remove = now() - t0;

  double per = 1e9 / (double)range * 1e6;  // seconds -> us per 1e9 of range
  double total = t_gen + t_kernel + t_remove;
  printf("N=%u x<=%u p=%" PRIu64 "..+%" PRIu64 " form=%d: %zu numbers walked, %zu solutions, %u terms removed (%" PRIu64 ")\n",
         N, x_max, p0, range, form, primes.size(), found.size(), removed, sum & 1);
  printf("  generator %.4f s (%.0f us/1e9, %.0f%%)\n", t_gen, t_gen * per, 100 * t_gen / total);
  printf("  kernel    %.4f s (%.0f us/1e9, %.0f%%)\n", t_kernel, t_kernel * per, 100 * t_kernel / total);
  printf("  removals  %.4f s (%.0f us/1e9, %.0f%%)\n", t_remove, t_remove * per, 100 * t_remove / total);
  // The kernel proves nothing: the driver proves the few numbers above 2^40
  // with a solution. What proving every one of them would add is printed
  // beside it.
  printf("  of the kernel: products alone %.4f s; kernel / products %.2f, %.2f ns per root pair; proving every "
         "number above 2^40 would add %.4f s\n",
         t_products, t_kernel / t_products, t_kernel * 1e9 / ((double)real.size() * (N / 2)), t_tests);
  return 0;
}
