// Subsequences n = Q*m + d of the candidate sequences, the choice of Q,
// term elimination and the walk over the remaining terms in order of n.
#pragma once
#include <cstdint>

#include "bitmap.h"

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
uint32_t first_n(uint32_t i);
uint32_t next_n(uint32_t i, uint32_t n);
uint32_t find_best_Q(uint32_t L, int from_lists, uint32_t *count, int forced);
uint32_t for_each_divisor(uint32_t N, void (*fun)(uint32_t index, uint32_t divisor, uint32_t N));
void count_subsequences(uint32_t index, uint32_t Q, uint32_t L);

// Elimination and iteration.
typedef int (*term_fun)(void *context, uint64_t k, int64_t c, uint32_t n);
void eliminate_term(uint32_t i, uint32_t m, uint64_t p);
void remove_eliminated_subsequences(uint64_t p);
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
