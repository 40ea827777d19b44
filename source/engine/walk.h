// The walk: a kernel whose cost per prime does not grow with the number of
// sequences. For a prime p and each c of the sieve, the k that p divides at
// exponent n is t_n = -c*b^(-n) mod p; the walk steps n over the sieve's
// exponents and asks, where t_n is small enough, whether it is the k of a
// sequence with a subsequence at n. One product by b^(-j) covers j
// exponents at once: with k*b^(j-1) far below p for every k, t_(n+i) = k
// (i < j) means t_n = k*b^i exactly, so only a t_n below k_max*b^(j-1)
// can hold one. The steps are independent across 64 lanes of the exponent
// range, made by the vector form's rows (simd/walk_rows.h): its own
// products below its limit, the Montgomery stage's lanes above it, and in
// the scalar form Montgomery products (exact for every odd p, the
// reference). Each prime's
// solutions come in the order the search would give them, so that whichever
// kernel runs, every file a run writes is the same.
#pragma once
#include <cstdint>

#include "engine/prime_state.h"
#include "engine/sieve_plan.h"
#include "arith/montgomery64.h"

// The exponents one step covers for the prime p: the largest j with
// k_max*b^(j-1) at most p/2^WALK_SLACK, 0 when there is none (or p <= b):
// the walk then cannot take p.
const uint32_t WALK_SLACK = 9;
uint32_t walk_span(uint64_t p, uint64_t k_max, uint32_t base);

// The walk for the prime p (> b, above k_max): appends its solutions to
// ps.found, tagged with ps.prime_index, in the search's order; a prime the
// walk cannot take goes to the search of its stage instead.
void walk_prime(prime_state &ps, uint64_t p);

// The kernels of the three stages that may walk (plan_stage::walk): the
// walk from the stage's walk_from on, the stage's search below.
void walk_kernel32(prime_state &ps, uint64_t p);
void walk_kernel64(prime_state &ps, uint64_t p);
void walk_kernel_mont(prime_state &ps, uint64_t p);

// The steps of one group's walk when a step covers `span` exponents (the
// exponents walked over span, rounded up), and the lanes they are spread
// over (8 or 64): the cost model's measures of the walk (walk_plan.cpp).
uint64_t walk_blocks(const walk_tables &w, uint32_t span);
uint32_t walk_lanes(uint64_t blocks);

// The form's rows for the prime p, nullptr for the scalar rows.
inline walk_rows_fn walk_rows_of(const sieve_plan &pl, uint64_t p) {
  return p <= UINT32_MAX ? pl.walk_32 : p < pl.vec_limit ? pl.walk_64 : pl.walk_mont;
}

// The lanes' first values of a walk in L lanes (8 or a multiple): lane l
// holds x0*F^l (F a Montgomery form, the values plain residues), eight
// chains, each stepping by F^8. The walk and the rectangle's kernel share it.
template <uint32_t L>
void fill_starts(const mont64 &c, uint64_t *lane, uint64_t x0, uint64_t F) {
  lane[0] = x0;
  for (uint32_t l = 1; l < 8; l++) lane[l] = mont_mul(c, lane[l - 1], F);
  if (L == 8) return;
  const mont64_factor F8 = mont_factor(c, mont_pow(c, F, 8));
  for (uint32_t l = 8; l < L; l++) lane[l] = mont_mul_fixed(c, lane[l - 8], F8);
}
