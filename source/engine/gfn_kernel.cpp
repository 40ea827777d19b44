// The GFN kernel: the root of unity, the N/2 products r^(2j+1) in groups of
// 8 lanes (or one chain for N < 16), and the screen of the roots within
// x_max of 0 or p, which give the solutions. For N >= 2^10 the products are
// most of the per-prime cost (bench/gfn_bench.cpp).
#include "engine/gfn_kernel.h"

#include <algorithm>

#include "arith/arithmetic64.h"
#include "arith/gfn_primes.h"
#include "arith/montgomery64.h"
#include "simd/simd_mulmod.h"
#include "simd/window_probe.h"

namespace {

// Steps of 8 products per pass of the filter: 4 KiB of values on the stack.
const uint32_t CHUNK = 64;

// The roots v and p - v: the even one t of them gives the x = t (mod 2p),
// the odd one the x = 2p - t (mod 2p); a solution m = x/2 for the least
// such x when it is at most x_max (only t, once p > x_max).
inline void take(prime_state &ps, const uint64_t *v, size_t n, uint64_t p, uint64_t x_max) {
  for (size_t i = 0; i < n; i++) {
    uint64_t t = (v[i] & 1) ? p - v[i] : v[i];
    if (t > x_max) continue;
    ps.found.push_back({ps.prime_index, 0, (uint32_t)(t >> 1)});
    if (p - (t >> 1) <= (x_max >> 1)) ps.found.push_back({ps.prime_index, 0, (uint32_t)(p - (t >> 1))});
  }
}

// The groups of 8 roots (n a multiple of 8): once p > 2 x_max, only those
// within x_max of 0 or p can give a solution, and the form's screen finds
// them.
void take_groups(prime_state &ps, const uint64_t *v, size_t n, uint64_t p) {
  const gfn_plan &gp = *ps.gfn;
  uint64_t x_max = gp.x_max;
  if (p <= 2 * x_max) return take(ps, v, n, p, x_max);
  uint8_t masks[CHUNK];
  if (!gp.window(v, n, x_max, p - x_max, masks)) return;
  for (size_t g = 0; g < n / 8; g++)
    for (uint32_t m = masks[g]; m != 0; m &= m - 1) take(ps, v + 8 * g + __builtin_ctz(m), 1, p, x_max);
}

// N < 16: one chain by r^2.
void roots_chain(prime_state &ps, uint64_t p, uint64_t r, uint32_t half) {
  uint64_t r2 = mulmod_exact(r, r, p), v = r;
  for (uint32_t j = 0; j < half; j++) {
    take(ps, &v, 1, p, ps.gfn->x_max);
    v = mulmod_exact(v, r2, p);
  }
}

// 8 lanes by r^16 in Montgomery form: a Montgomery product by the form of
// f keeps plain residues plain (a * fR * R^-1 = a*f), so the filter needs
// no conversion.
void steps_mont(const mont64 &c, mont64_factor F, uint64_t *x, uint64_t *out, uint32_t steps) {
  for (uint32_t s = 0; s < steps; s++)
    for (int i = 0; i < 8; i++) out[8 * s + i] = x[i] = mont_mul_fixed(c, x[i], F);
}

// N >= 16: x[i] = r^(2i+1), then N/16 - 1 steps by r^16; take(v, n) is
// handed each group of n products in turn (the screen, or the bench's sum).
template <typename Take>
inline void roots_lanes(const gfn_plan &gp, uint64_t p, uint64_t r, uint32_t half, Take take) {
  uint64_t x[8], out[8 * CHUNK];
  uint64_t r2 = mulmod_exact(r, r, p);
  x[0] = r;
  for (int i = 1; i < 8; i++) x[i] = mulmod_exact(x[i - 1], r2, p);
  uint64_t f = mulmod_exact(x[7], r, p);  // r^16
  take(x, 8);
  uint32_t left = half / 8 - 1;
  steps8_fn steps = gp.montgomery_only ? nullptr : simd_steps8(gp.form, p);
  if (steps != nullptr) {
    mulmod8_fixed k;
    mulmod8_fixed_init(k, f, p);
    mulmod8_fixed_square(k, mulmod_exact(f, f, p));
    for (uint32_t n; left != 0; left -= n) {
      n = left < CHUNK ? left : CHUNK;
      steps(x, out, n, k);
      take(out, 8 * (size_t)n);
    }
    return;
  }
  mont64 c = mont64_make(p);
  mont64_factor F = mont_factor(c, to_mont(c, f));
  for (uint32_t n; left != 0; left -= n) {
    n = left < CHUNK ? left : CHUNK;
    steps_mont(c, F, x, out, n);
    take(out, 8 * (size_t)n);
  }
}

}  // namespace

gfn_plan make_gfn_plan(uint32_t N, uint32_t x_max, int form) {
  gfn_plan gp;
  gp.N = N;
  gp.x_max = x_max;
  gp.montgomery_only = form == SIMD_FORMS;
  gp.form = gp.montgomery_only ? SIMD_SCALAR : (simd_form)form;
  gp.window = simd_window8(gp.form);
  return gp;
}

uint64_t gfn_unity_root(uint64_t p, uint32_t N) {
  uint64_t e = (p - 1) / (2 * (uint64_t)N);
  mont64 c = mont64_make(p);
  uint64_t minus_one = p - c.one;  // the form of -1 (R mod p is not 0)
  // A non-residue comes within a few tries for a prime (below 2^64 the least
  // one is far below 2^16); a composite may have none, or a common factor.
  for (uint64_t g = 2; g < p && g < 65536; g++) {
    int j = legendre64(g, p);
    if (j == 0) return 0;
    if (j == 1) continue;
    uint64_t r = mont_pow(c, to_mont(c, g), e);
    if (mont_pow(c, r, N) != minus_one) return 0;  // p is not 1 mod 2N, or not prime
    return from_mont(c, r);
  }
  return 0;
}

void gfn_sieve_prime(prime_state &ps, uint64_t p) {
  const gfn_plan &gp = *ps.gfn;
  // Above 2^40 p may be one of the untested walk's rare composites: the root
  // of unity is then refused (r^N = -1 fails, as an Euler test) but for a
  // very few, whose solutions the driver drops when it proves p before
  // applying them. Proving every p here instead (seven Miller-Rabin bases)
  // took 77% of the kernel at N = 1024, x <= 1e8, p near 1.5e12, where 0.07
  // of the primes have a solution.
  uint64_t r = gfn_unity_root(p, gp.N);
  if (r == 0) return;
  size_t from = ps.found.size();
  uint32_t half = gp.N / 2;
  if (half < 8)
    roots_chain(ps, p, r, half);
  else
    roots_lanes(gp, p, r, half, [&](const uint64_t *v, size_t n) { take_groups(ps, v, n, p); });
  std::sort(ps.found.begin() + (ptrdiff_t)from, ps.found.end(),
            [](const solution &a, const solution &b) { return a.m < b.m; });
}

uint64_t gfn_root_products(const gfn_plan &gp, uint64_t p) {
  uint64_t sum = 0;
  roots_lanes(gp, p, gfn_unity_root(p, gp.N), gp.N / 2, [&](const uint64_t *v, size_t n) { sum += v[n - 1]; });
  return sum;
}
