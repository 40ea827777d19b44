// The making of the sieve plan (sieve_plan.h), once per table of
// subsequences: the filter classes, the global prime filter, the sizes, the
// form of the steps and the stages with their set-up and kernel variants.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/sieve_plan.h"
#include "engine/walk_plan.h"

struct sieve_table;

// What a plan is made with beyond the sieve's tables: the run's choices.
struct plan_settings {
  simd_form form = SIMD_SCALAR;        // the form of the steps (choose_kernel_form)
  kernel_choice kernel = KERNEL_AUTO;  // the walk, the search, or the cost model's choice (walk_plan.h)
  double baby_step_factor = 1.0;       // -B: the baby steps scaled by its root
  double hash_density = DEFAULT_HASH_DENSITY;  // -H: the hashtable's most elements a slot
  bool no_filter = false;              // -y: no residue filters
  bool mod_filter = false;             // -M: `imposed` is the global filter, and no residue filters
  mod_form_filter imposed;             // the filter of -M (parse_mod_form)
  int verbose = 1;                     // -v, -q: 2 prints the plan's lines (0 quiet, 1 normal)
  unsplit_order unsplit;               // the order of the unsplit sieve (set by the driver after a split)
};

// The plan for the sieve table t as it stands, owned by the caller; a
// prime_state made for it points to it. It reads the table's sequences and
// subsequences, its base and its bounds n_min, n_max, k_max and abs_c_max
// (sieve/sieve_table.h), and keeps no reference to it: the plan holds what
// the kernels need. Prints its -v lines: the global filter, the window,
// the hashtable and the choice of kernel per stage.
sieve_plan make_plan(const sieve_table &t, const plan_settings &settings);

// Parses M,r1,r2,... into the -M filter, for plan_settings; modulus 0 when
// the text is not well formed (or null).
mod_form_filter parse_mod_form(const char *text);
// The -v line of the global filter, with verbose 2 and a filter.
void describe_global_filter(uint32_t modulus, const uint32_t *filter, int verbose);

// Set-up helpers.
prime_filter make_residue_map(int32_t x);  // the primes with (x/p) = +1, modulus 0 for none known
uint32_t squares(uint64_t x);
uint64_t small_limit(const sieve_table &t);  // primes up to this go to bsgs_small (from base, k_max and abs_c_max)

// The form of the baby and giant steps (simd_mulmod.h) for a run: the best
// the processor has, or the one named by the environment variable
// QX_SIMD_FORM ("scalar", "avx2", "avx512ifma"); a form the processor lacks
// is refused. Names it in a -v line.
simd_form choose_kernel_form();
// The plan's step functions for the form (make_plan does it; a test or the
// bench may change the form of a plan, which must be available, before it
// sizes a prime_state).
void set_step_form(sieve_plan &plan, simd_form form);

// Other sizes than make_plan's (test support and the bench): a prime_state
// must be made again for the new baby steps, at most BABY_STEPS_MAX.
void set_plan_sizes(sieve_plan &plan, uint32_t baby, uint32_t giant);
