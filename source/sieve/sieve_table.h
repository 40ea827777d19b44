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
