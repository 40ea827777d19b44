// The sieve plan as a value: what the per-prime set-up, the filters and the
// kernels read, made once per table of subsequences by make_plan (plan.h)
// and owned by its caller (the driver). Every prime_state points to the plan
// it was sized for; the per-prime path reads the plan through that pointer
// and no mutable global. The sequence and subsequence tables may change
// afterwards (entries removed); the plan does not: a new table gets a new
// plan.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "arith/core_symbols.h"
#include "base/run_options.h"  // DEFAULT_HASH_DENSITY
#include "simd/bitmap_probe.h"
#include "simd/simd_mont.h"
#include "simd/simd_mulmod.h"
#include "simd/walk_rows.h"
#include "engine/walk_tables.h"

struct prime_state;

// The filter class of a subsequence (plan_subseq::filter, the index of its
// verdict in prime_state::filter_p): none, a power condition p = 1 (mod
// 2^(c+1)) for c in 1 .. 5, or the quadratic-residue condition qr[c - 6].
enum filter_class : uint32_t {
  FILTER_NONE = 0,
  FILTER_POWER_FIRST = 1,
  FILTER_POWER_LAST = 5,
  FILTER_QR_FIRST = 6,
};

struct qr_entry {
  int32_t kind;    // bit 0: every exponent odd (b not a square); bit 1: c > 0
  int32_t k_core;  // index of the core of k in prime_state::symbol
  int32_t c_core;  // index of the core of |c| in prime_state::symbol
};

// The plan's copy of the sequence and subsequence tables. Subsequence
// indices in solutions are indices into PSUB.
struct plan_seq {
  uint64_t k;
  int64_t c;
};
struct plan_subseq {
  uint32_t seq;     // index into PSEQ
  uint32_t d;
  uint32_t filter;  // filter_class
  uint32_t id;      // the entry's id in the subsequence table
};

typedef void (*kernel_fun)(prime_state &ps, uint64_t p);
// A per-prime set-up (setup.h, montgomery.h): the targets of the prime in
// the prime_state; returns their number (with filters, of the subsequences
// they pass).
typedef uint32_t (*setup_fun)(prime_state &ps, uint64_t p);

// The stages of a sieve, in the order the driver runs them over the prime
// range: the small primes (which may divide b, k or c), the 32-bit primes,
// the 64-bit ones below 2^51 (floating-point products) and the Montgomery
// stage above.
enum stage_id : uint32_t { STAGE_SMALL = 0, STAGE_32 = 1, STAGE_64 = 2, STAGE_MONT = 3, STAGE_COUNT = 4 };

// Primes from here on go to the Montgomery stage.
const uint64_t MONT_FROM = UINT64_C(1) << 51;

// One stage of the plan (sieve_plan::stage, made by make_plan): what the
// driver runs on its primes, and what the walk plan (walk_plan.h) chose
// among.
struct plan_stage {
  const char *name = "";      // in the -v line "Beginning <name> sieve at p=..."
  uint64_t last = 0;          // its last prime: the stages run p_min .. p_max in turn
  kernel_fun kernel = nullptr;  // run on each prime of the stage: the search, or the walk
  kernel_fun search = nullptr;  // the stage's search (the walk's for the primes it cannot take)
  setup_fun setup = nullptr;    // the search's per-prime set-up (none for the small primes)
  kernel_fun walk = nullptr;    // the walk of the stage, null where it never runs
  uint64_t walk_from = UINT64_MAX;  // the walk runs from this prime on (UINT64_MAX: never)
};

const uint32_t LANE_TARGETS = 64;  // at most this many targets are stepped in lanes

// A filter of the primes sieved, read by the prime walk: a modulus (or a
// mask: 2^(c+1) - 2 for p = 1 mod 2^(c+1)), 0 for none, and the residues
// allowed modulo it (a bitmap), or null.
struct prime_filter {
  uint32_t modulus = 0;
  const uint32_t *residues = nullptr;
};

// The -M filter as parsed (parse_mod_form, plan.h): a modulus and the bitmap
// of the residues of the primes to sieve, modulus 0 for none. Its copies
// share the bitmap, which lives as long as the last of them.
struct mod_form_filter {
  uint32_t modulus = 0;
  std::shared_ptr<const uint32_t> residues;
  prime_filter view() const { return prime_filter{modulus, residues.get()}; }
};

// The order of the unsplit sieve (unsplit_order.h): on for a new sieve split
// into base b^Q before its first prime, with the baby steps m and the first
// exponent low of the sieve before the split.
struct unsplit_order {
  bool on = false;
  uint32_t m = 0, low = 0;
};

struct sieve_plan {
  // the tables
  std::vector<plan_seq> PSEQ;
  uint32_t pseq_count = 0;
  std::vector<plan_subseq> PSUB;
  uint32_t psub_count = 0;
  uint32_t base = 0;   // b
  uint32_t Q = 1;      // the subsequences' base is b^Q
  uint32_t n_max = 0;  // the last exponent of the sieve

  // The global filter of the primes (-M, or one the filter classes allow),
  // and the -M filter whose bitmap it then points to, held with the plan.
  prime_filter filter;
  mod_form_filter imposed;

  // the quadratic-residue conditions and the symbols of their cores (32-bit
  // cores first, then 64-bit ones)
  std::vector<qr_entry> qr;
  uint32_t qr_len = 0;
  size_t core_count = 0;
  core_symbols plan_symbols;

  // sizes
  uint32_t baby_count = 1;    // baby steps, 1 to BABY_STEPS_MAX
  uint32_t giant_count = 1;   // giant steps, at least 1
  uint32_t sieve_low = 0;     // n_min / Q
  uint64_t sieve_range = 1;   // baby_count * giant_count; 64 bits because it can pass 2^32 near n = 2^32
  double hash_density = DEFAULT_HASH_DENSITY;  // the hashtable's most elements a slot (-H)

  // The residues d of the subsequences, each once and in increasing order,
  // when computing b^(-d) for these alone (from the powers b^(-2^i)) takes
  // fewer products than the whole table of Q powers; else empty.
  std::vector<uint32_t> plan_ds;
  // Whether the subsequences come sequence by sequence (PSUB[s].seq never
  // decreases), so that the set-up marks sequences in a register.
  bool plan_by_seq = true;
  // Then the runs of consecutive subsequences of one sequence and one filter
  // class, at most RUN_MAX each, in their order, for many subsequences
  // (plan.cpp) 1.5 or more a run on average (about two with a thousand
  // sequences of base 2): the
  // set-up lists the active subsequences run by run, copying RUN_MAX
  // indices from run_index (s at s, RUN_MAX past the last) whatever the
  // verdict. Empty else.
  static const uint32_t RUN_MAX = 16;
  struct filter_run {
    uint32_t first, len, seq, filter;
  };
  std::vector<filter_run> runs;
  std::vector<uint32_t> run_index;

  // The form of the steps and its functions for 32-bit and for 64-bit
  // primes (below vec_limit), null for the scalar form.
  simd_form step_form = SIMD_SCALAR;
  steps8_fn steps8_64 = nullptr;
  steps8n_fn steps8n_32 = nullptr;  // the 32-bit steps, written as u32
  mulmodn_fn muln_32 = nullptr, muln_64 = nullptr;
  giant_rows_fn rows_32 = nullptr, rows_64 = nullptr;  // the giant steps and their bitmap probes
  walk_rows_fn walk_32 = nullptr, walk_64 = nullptr;   // the walk's steps (walk.h)
  uint64_t vec_limit = 0;
  // The set-up's targets by the form's products (muln_32, muln_64), when the
  // subsequences are many for each d: the values -c/k of the subsequences'
  // sequences gathered d by d (group_seq, each group padded to whole groups
  // of 8 lanes with sequence 0), multiplied by b^(-d) in place, and each
  // subsequence's target read back from its place group_pos. Empty else.
  struct target_group {
    uint32_t start, len, d;  // len a multiple of 8
  };
  std::vector<target_group> groups;
  std::vector<uint32_t> group_seq, group_pos;
  // The form's Montgomery products in lanes for the primes of the Montgomery
  // stage (simd_mont.h), null for the scalar form.
  steps8_fn steps8_mont = nullptr;
  mulmodn_fn muln_mont = nullptr;
  giant_rows_fn rows_mont = nullptr;
  walk_rows_fn walk_mont = nullptr;
  mont_batch_lanes batch_mont;  // the set-up's batch inversion in lanes (nulls for the scalar form)

  // The stages, in the order they run, with their kernels and set-ups.
  uint64_t small_limit = 0;  // the small primes' stage ends here (small_limit())
  plan_stage stage[STAGE_COUNT];

  // The walk's tables (walk_plan.h); a stage's walk_from says where it runs.
  walk_tables walk;

  // The order of the unsplit sieve (plan_settings::unsplit).
  bool unsplit_on = false;
  uint32_t unsplit_m = 0, unsplit_low = 0;

  sieve_plan() = default;
  sieve_plan(sieve_plan &&) = default;
  sieve_plan &operator=(sieve_plan &&) = default;
  sieve_plan(const sieve_plan &) = delete;  // the prime_states point to one plan
  sieve_plan &operator=(const sieve_plan &) = delete;
};
