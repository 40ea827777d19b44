// The making of the sieve plan (sieve_plan.h), once per table of
// subsequences: the filter classes, the global prime filter, the sizes, the
// form of the steps and the set-up and kernel variants.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/sieve_plan.h"

// The engine's plan, made by init_bsgs. A test may adjust it (sizes, set-up
// variants) before it sizes a prime_state.
sieve_plan &current_plan();

// The global prime filter, read by the prime walk: a modulus (or mask), 0
// for none, and the residues allowed modulo it, or null.
extern uint32_t prime_filter_modulus;
extern const uint32_t *prime_filter_residues;

int parse_mod_form(const char *text);
void describe_global_filter(uint32_t modulus, const uint32_t *filter);

// Set-up for the current tables: filters, sizes, kernel variants and the
// sieve plan the kernels read.
void init_bsgs();
void fini_bsgs();
// The subsequence-table id of plan subsequence s (solutions name plan indices).
uint32_t plan_subseq_id(uint32_t s);

// Set-up helpers.
uint32_t make_residue_map(int32_t x);
uint32_t get_core32(uint32_t core);
uint32_t get_core64(uint64_t core);
uint32_t squares(uint64_t x);
void finish_qr_filters();
uint64_t small_limit();   // primes up to this go to bsgs_small

// A new sieve split into base b^Q before its first prime reports the
// solutions of each prime in the order of the unsplit sieve (baby steps m1,
// window from n = low1) would: set_unsplit_order(true, ...) after the split,
// and the sieving threads put the solutions of each prime in that order
// (order_as_unsplit, unsplit_order.h). Off again with
// set_unsplit_order(false).
void set_unsplit_order(bool on, uint32_t m1, uint32_t low1);

// The form of the baby and giant steps (simd_mulmod.h), chosen once at the
// first init_bsgs: the best the processor has, or the one named by the
// environment variable QX_SIMD_FORM ("scalar", "avx2", "avx512ifma"); a form
// the processor lacks is refused. set_kernel_form imposes one (test support;
// it must be available).
int kernel_form();
void set_kernel_form(int form);
// The form chosen as the first init_bsgs chooses it (once), for a kernel
// that needs no plan.
int chosen_kernel_form();

// Test support: the sizes chosen by init_bsgs, and a way to impose other
// ones (a prime_state must be made again for the new baby_count, which must
// be <= BABY_STEPS_MAX).
struct bsgs_sizes {
  uint32_t baby_count;     // baby steps
  uint32_t giant_count;    // giant steps
  uint32_t sieve_low;      // first subsequence exponent searched
  uint64_t sieve_range;    // baby_count * giant_count exponents searched
};
bsgs_sizes get_bsgs_sizes();
void set_bsgs_sizes(uint32_t baby, uint32_t giant);
