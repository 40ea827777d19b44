// The 32- and 64-bit kernels (kernels.cpp): each appends the solutions of
// prime p to ps.found, tagged with ps.prime_index.
#pragma once
#include <cstdint>

#include "engine/prime_state.h"

uint32_t baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p);
uint32_t baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p);
void bsgs32_noflt(prime_state &ps, uint64_t p);
void bsgs32_flt(prime_state &ps, uint64_t p);
void bsgs64_noflt(prime_state &ps, uint64_t p);
void bsgs64_flt(prime_state &ps, uint64_t p);

// The two halves of their search, as the kernels run them, for the bench
// (bench/microbench.cpp): the same code, called on a prime_state sized for
// a plan, whose sizes and step form it follows.

// The baby steps x0*g^i, i below the plan's baby steps, into ps.ht: for a
// 32-bit prime, and for a 64-bit one (ps.md made for p). Returns the order
// of g when it is at most the baby steps (the table then holds one cycle),
// else 0.
uint32_t kernel_baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p);
uint32_t kernel_baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p);
// After baby steps that found no cycle: the lookups of the first baby
// exponents and the giant steps 1 .. giant-1 of the n targets in ps.D64 (as
// u32 for p < 2^32, room for n rounded up to 8), each giant step a product
// by bQ^baby (bQ = ps.bQ32 or ps.bQ64), the solutions appended to ps.found
// for the subsequences 0 .. n-1. Returns the layout the kernels chose for n:
// "targets", "lanes" or "scalar".
const char *kernel_giant_steps(prime_state &ps, uint32_t n, uint64_t p);
// The giant steps of the Montgomery stage after baby steps that found no
// cycle (ps.mt made for the prime): the lookups of the first baby exponents
// and giant steps 1 .. giant-1 of the n targets in ps.D64 (Montgomery forms,
// room for n rounded up to 8), each a product by g_form, the form of
// b^(-Q*baby); the subsequence of target s is ps.C32[s] with `packed`, else s.
// Returns the layout chosen, as kernel_giant_steps does.
const char *kernel_giant_mont(prime_state &ps, uint32_t n, uint64_t g_form, bool packed);
