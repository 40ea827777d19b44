// The kernel of the GFN sieve x^N+1 (N a power of two, x even): a prime p
// divides x^N+1 exactly when x is a root of y^N = -1 mod p, which needs
// p = 1 (mod 2N). The N roots are r, r^3, ..., r^(2N-1) for a primitive
// 2N-th root of unity r, and come in pairs s, p - s (r^N = -1), one of them
// even: the products r^(2j+1), j < N/2, in the vector form chosen once (or
// in Montgomery form where the vector forms end) give every pair. A root s
// removes the even x = s (mod p): x = 2m for m = s/2 or m = (s + p)/2
// (mod p), whichever is whole; the least such m, when it is at most
// x_max/2, is a solution, and its progression m + j*p follows (sieve/gfn.h).
#pragma once
#include <cstdint>

#include "engine/prime_state.h"
#include "simd/simd_mulmod.h"
#include "simd/window_probe.h"

// What the kernel reads, made once per sieve and owned by the caller (the
// driver); a prime_state made for it points to it.
struct gfn_plan {
  uint32_t N = 2;
  uint64_t x_max = 0;
  simd_form form = SIMD_SCALAR;
  window8_fn window = nullptr;   // the form's screen of the roots
  bool montgomery_only = false;  // the Montgomery form for every p
};

// The plan for x^N+1, x <= x_max, in the form `form` (choose_kernel_form,
// plan.h), or, with form SIMD_FORMS, in the Montgomery form for every prime
// (test support).
gfn_plan make_gfn_plan(uint32_t N, uint32_t x_max, int form);

// A primitive 2N-th root of unity mod the prime p = 1 (mod 2N): g^((p-1)/2N)
// for the least quadratic non-residue g, checked by r^N = -1.
uint64_t gfn_unity_root(uint64_t p, uint32_t N);

// The kernel, for the plan ps.gfn: appends to ps.found, in increasing m, one
// solution {prime index, 0, m} per root of y^N = -1 mod p whose least m is
// at most x_max/2. p above 2^40 is first tested to be prime (the driver's
// walk is untested), and nothing is found for a composite.
void gfn_sieve_prime(prime_state &ps, uint64_t p);

// The kernel's N/2 root products r^(2j+1) for the prime p = 1 (mod 2N), the
// root r included, without the screen that follows them (N >= 16): the
// bench's measure of the products alone. Returns a sum of some of them, for
// the bench to keep.
uint64_t gfn_root_products(const gfn_plan &plan, uint64_t p);
