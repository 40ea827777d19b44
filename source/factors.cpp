// The independent check of every factor the sieve reports, and the factors
// file it is appended to. is_factor recomputes k*b^n+c mod p without the
// kernels' tables, so a wrong factor stops the run instead of silently
// removing a term. The factors file is only ever appended to.
#include "factors.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "arithmetic32.h"
#include "files.h"
#include "global.h"
#include "sequences.h"
#include "util.h"

static FILE *factors_file = nullptr;

// c reduced into 0..p; p itself when p divides a negative c. The final
// test of is_factor accepts r + p as divisible as well.
static uint64_t reduce_c(int64_t c, uint64_t p) {
  if (c < 0) {
    uint64_t minus_c = abs_c(c);
    return minus_c < p ? p - minus_c : p - minus_c % p;
  }
  return (uint64_t)c % p;
}

// (r + c) mod p == 0 for r < p, c <= p, without forming a sum that could wrap.
static int sum_divisible(uint64_t r, uint64_t c, uint64_t p) { return r < p - c ? r + c == 0 : r + c - p == 0; }

int is_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  uint64_t cr = reduce_c(c, p);
  uint64_t kr = k < p ? k : k % p;
  uint64_t br = base < p ? base : base % p;

  if (p < 4294967295u) {
    uint32_t x = powmod32((uint32_t)br, n, (uint32_t)p);
    uint64_t r = (uint64_t)x * kr % p;
    return sum_divisible(r, cr, p);
  }

  // Exact 128-bit products: independent of the kernels' arithmetic and of
  // the thread's rounding mode, and valid for every p below 2^64.
  auto mul = [p](uint64_t a, uint64_t b) { return (uint64_t)((unsigned __int128)a * b % p); };
  uint64_t x = 1;
  for (uint32_t e = n; e != 0; e >>= 1, br = mul(br, br))
    if (e & 1) x = mul(x, br);
  uint64_t r = mul(x, kr);
  return sum_divisible(r, cr, p);
}

void save_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  if (!factors_opt) return;
  if (factors_file == nullptr) factors_file = xfopen(factors_file_name, "a", error);
  if (fprintf(factors_file, "%" PRIu64 " | %s\n", p, kbnc_str(k, base, n, c)) < 0)
    warning("Could not write to factors file `%s'.", factors_file_name);
  // Large factors are rare: each one goes to the disk at once.
  if (p > 1000000000) close_factors_file();
}

void flush_factors_file() {
  if (factors_file == nullptr) return;
  if (fflush(factors_file) != 0 || fsync(fileno(factors_file)) != 0)
    warning("Could not write to factors file `%s'.", factors_file_name);
}

void close_factors_file() {
  xfclose(factors_file, factors_file_name);
  factors_file = nullptr;
}
