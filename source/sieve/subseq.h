// Subsequences n = Q*m + d of the candidate sequences, the choice of Q,
// term elimination and the walk over the remaining terms in order of n.
#pragma once
#include <cstdint>

#include "base/bitmap.h"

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

extern subseq_entry *SUBSEQ;
extern uint32_t subseq_count;
extern uint32_t subseq_Q;
extern uint32_t m_low;
extern uint32_t m_high;

uint32_t make_new_subseqs();
uint32_t make_subseqs(int from_lists);
// The split of a sieve before its first prime, with about `primes` primes
// to sieve. The Q = 1 table of a new sieve is split by a model that counts
// the residue filters of the split table and the time of the split itself;
// any other table (or a forced Q) is split as make_subseqs(0) splits it.
uint32_t split_new_sieve(double primes);
uint32_t first_n(uint32_t i);
uint32_t next_n(uint32_t i, uint32_t n);
uint32_t find_best_Q(uint32_t L, int from_lists, uint32_t *count, int forced);
uint32_t for_each_divisor(uint32_t N, void (*fun)(uint32_t index, uint32_t divisor, uint32_t N));
void count_subsequences(uint32_t index, uint32_t Q, uint32_t L);

// Elimination and iteration.
typedef int (*term_fun)(void *context, uint64_t k, int64_t c, uint32_t n);
// What eliminate_term did, for its caller to act on (bits).
enum {
  TERM_ENTRY_EMPTIED = 1,       // the entry's last term went: remove_eliminated_subsequences is due
  TERM_FACTOR_REPORTED = 2,     // a factor of at least -m was reported
  TERM_FACTOR_NOT_WRITTEN = 4,  // ... and the factors file could not take it
};
uint32_t eliminate_term(uint32_t i, uint32_t m, uint64_t p);
// Drops the entries without terms and the sequences left without an entry
// (logging each); returns the number of sequences left.
uint32_t remove_eliminated_subsequences();
// The index in SUBSEQ of the entry with this id, or UINT32_MAX once it has
// been removed.
uint32_t subseq_index(uint32_t id);
uint32_t for_each(uint32_t first, uint32_t count, term_fun fun, void *context);
uint32_t for_each_term(term_fun fun, void *context);
uint32_t seq_for_each_term(uint32_t s, term_fun fun, void *context);

// The cost model's value for a candidate Q with s subsequences over the
// current n_min..n_max (what find_best_Q compares).
uint32_t subseq_cost(uint32_t Q, uint32_t s);

// Test support: release the table.
void reset_subseqs();
