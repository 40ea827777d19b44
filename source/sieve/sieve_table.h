// The sieve as one value: the table of candidate sequences k*b^n+c of one
// base, the table of their subsequences n = Q*m + d, the exponent range and
// the run's counters. A fresh table is an empty sieve; the run owns its
// table, and every function of the sieve, the engine, the readers and
// writers and the app takes the table it works on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/bitmap.h"
#include "base/run_options.h"
#include "sieve/algebraic_log.h"
#include "sieve/factors_file.h"

struct run_output;

class sieve_threads;

// Where a sequence stands: a new candidate, a candidate with exponents
// listed from an input file, split into subsequences of the sieve, or
// eliminated (every term gone, or dropped).
enum seq_state : uint32_t { SEQ_ELIMINATED = 0, SEQ_NEW = 1, SEQ_LISTED = 2, SEQ_IN_SIEVE = 3 };

struct seq_entry {
  uint64_t k;
  int64_t c;
  seq_state state;
  uint32_t *n_list;     // strictly increasing exponents from an input file
  uint32_t n_alloc;
  uint32_t n_count;
};

struct subseq_entry {
  uint32_t seq;         // index into SEQ
  uint32_t d;           // n = subseq_Q*m + d
  uint32_t filter;      // residue-filter class, 0 none
  bitmap_t bitmap;      // bit m - m_low set while the term is a candidate
  uint32_t term_count;
  uint32_t n_step;
  uint32_t n_offset;
  uint32_t id;          // its index when the table was built; kept when entries move
};

// The options that the sieve's own functions read: set from the run's
// run_options by set_sieve_options (the library sets them from its own).
struct sieve_settings {
  bool check = true;                   // every factor is checked (--no-check: not)
  bool duplicates = false;             // -d: the factors of terms gone already are reported too
  uint64_t min_factor_to_report = DEFAULT_MIN_FACTOR;
  uint32_t subseq_force_base = 0;      // 0: Q not forced
  uint32_t subseq_limit_base = 2880;
  bool mod_filter = false;             // -M filters the primes
  bool no_filter = false;
  bool newpgen = false;                // NewPGen or PRP files are asked for: k or |c| must be 1
  bool prp = false;
  bool print_factors = true;           // the factor lines go to standard output (not in a terminal without -v)
};

// Told of each factor line that eliminate_term (sieve/subseq.h) reports,
// "p | k*b^n+c" (k, n and c of the table's base; with -d also
// "... (duplicate)"), after the line is printed: the library's factor
// callback (api/), with its context. None in the program.
struct factor_callback {
  void (*call)(void *context, uint64_t p, uint64_t k, uint32_t n, int64_t c, bool duplicate) = nullptr;
  void *context = nullptr;
};

struct sieve_table {
  // The sequences (sieve/sequences.h), in order of k, then c.
  seq_entry *SEQ = nullptr;
  uint32_t seq_count = 0;
  uint32_t base = 0;                       // common base b, 0 until set
  int isGFN = 0;                           // the last input file was a GFN file
  uint32_t seq_alloc = 0;                  // entries SEQ has room for
  uint32_t last_seq = UINT32_MAX;          // the entry get_seq inserted last
  uint32_t last_used_seq = UINT32_MAX;     // the entry add_seq_knc used last
  const char *base_file_name = nullptr;    // the file that set the base

  // The subsequences (sieve/subseq.h): bit m - m_low of an entry's bitmap
  // stands for the term n = subseq_Q*m + d.
  subseq_entry *SUBSEQ = nullptr;
  uint32_t subseq_count = 0;
  uint32_t subseq_Q = 1;
  uint32_t m_low = 0;
  uint32_t m_high = 0;
  std::vector<uint32_t> index_of_id;       // index_of_id[id]: where the entry built with that id is now, or NO_N
  bool table_is_new = false;               // the Q = 1 table of a new sieve (make_new_subseqs)

  // The exponent range: the options' -n and -N until the input settles it.
  uint32_t n_min = 0;
  uint32_t n_max = 0;                      // 0: not given

  // Run counters.
  uint32_t factor_count = 0;               // terms eliminated in this run
  uint32_t remaining_terms = 0;            // terms still in the sieve
  uint64_t k_max = 0;                      // largest k over all sequences
  uint64_t abs_c_max = 0;                  // largest |c| over all sequences

  // The run's options and files of the sieve: a fresh table has the
  // defaults, no file open and nothing lost.
  sieve_settings settings;
  factors_file factors;                    // the factors file (-f)
  algebraic_log alg_log;                   // the algebraic factor log of the new sieve
  factor_callback factor_hook;

  // The output of the run that sieves the table (io/run_output.h), which
  // the events save between primes and the finish releases; null outside a
  // run. The run owns it.
  run_output *output = nullptr;

  // The run's sieving threads while the driver sieves (engine/thread_pool.h),
  // so that a run that finishes meanwhile stops them first; null otherwise.
  sieve_threads *threads = nullptr;

  sieve_table() = default;
  sieve_table(const sieve_table &) = delete;
  sieve_table &operator=(const sieve_table &) = delete;
  sieve_table(sieve_table &&other) noexcept;
  sieve_table &operator=(sieve_table &&other) noexcept;
  ~sieve_table();

  // Frees the subsequence table alone (the sequences stay).
  void free_subseqs();

 private:
  void release();  // frees everything the table holds
};

// The settings and the factors file's name and switch from the run's options.
void set_sieve_options(sieve_table &t, const run_options &o);
