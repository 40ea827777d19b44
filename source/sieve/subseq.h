// The subsequence table: the subsequences n = Q*m + d of the candidate
// sequences, its builders, term elimination and the removal of emptied
// entries; the exponents of a source (a sequence's list or a table entry)
// for the builders and the choice of Q (sieve/subseq_q.h). The walk over
// the terms is in sieve/subseq_walk.h.
#pragma once
#include <cstdint>

#include "base/bitmap.h"
#include "sieve/sequences.h"



// "No exponent": what first_n and next_n return past the last term.
constexpr uint32_t NO_N = 0xFFFFFFFF;

// The Q = 1 table of a new sieve, one full entry per sequence less its
// algebraic factors; returns the number of terms.
uint32_t make_new_subseqs(sieve_table &t);
// Makes the table one entry of sequence 0 with residue d of Q over
// m_low..m_high = lo..hi, holding the `terms` terms of map (which it takes
// over); returns terms.
uint32_t install_single_entry(sieve_table &t, uint32_t Q, uint32_t d, uint32_t lo, uint32_t hi, bitmap_t map, uint32_t terms);
// Whether the table is still the Q = 1 table make_new_subseqs built.
bool table_is_new_sieve(const sieve_table &t);
// Builds the base b^Q table of `count` entries from the exponent lists
// (from_lists) or the current table, and makes it the table; returns the
// number of terms.
uint32_t build_subseqs(sieve_table &t, uint32_t Q, uint32_t count, int from_lists);
// Refuses with an error, before anything is allocated, a table of
// total_terms terms (or a --force-base or --limit-base) that the 32-bit
// table cannot hold.
void check_table_limits(const sieve_table &t, uint64_t total_terms);
// The residues n mod q that exponents up to n_max can have: min(q, n_max + 1).
uint32_t residue_span(const sieve_table &t, uint32_t q);

uint32_t first_n(const sieve_table &t, uint32_t i);
uint32_t next_n(const sieve_table &t, uint32_t i, uint32_t n);

// What eliminate_term did, for its caller to act on (bits).
enum {
  TERM_ENTRY_EMPTIED = 1,       // the entry's last term went: remove_eliminated_subsequences is due
  TERM_FACTOR_REPORTED = 2,     // a factor of at least -m was reported
  TERM_FACTOR_NOT_WRITTEN = 4,  // ... and the factors file could not take it
};
// The table's factor_hook is told of each factor line it reports.
uint32_t eliminate_term(sieve_table &t, uint32_t i, uint32_t m, uint64_t p);
// Puts back into the table the terms whose factor lines could not be
// written (take_unwritten_terms, sieve/factors.h), so that a save keeps
// them and a resumed run finds their factors again; returns how many came
// back. The table keeps every entry such a term may lie in: it writes the
// pending lines before it drops or rebuilds entries.
uint32_t restore_unwritten_terms(sieve_table &t);
// A run of terms m, m + step, ... (count of them) of entry i that p
// divides, step a period of b^Q mod p: returns how many of them lie within
// n_max, having checked (unless --no-check) the two terms that prove them
// all. Each is then eliminated by eliminate_checked_term, which is
// eliminate_term without the check.
uint32_t check_run(sieve_table &t, uint32_t i, uint32_t m, uint32_t step, uint32_t count, uint64_t p);
uint32_t eliminate_checked_term(sieve_table &t, uint32_t i, uint32_t m, uint64_t p);
// Drops the entries without terms and the sequences left without an entry
// (logging each); returns the number of sequences left.
uint32_t remove_eliminated_subsequences(sieve_table &t);
// The index in SUBSEQ of the entry with this id, or UINT32_MAX once it has
// been removed.
uint32_t subseq_index(const sieve_table &t, uint32_t id);

// The exponents of one source in increasing order: the exponent list of
// sequence j (from_lists), or the remaining terms of table entry j. Only
// exponents inside n_min..n_max are handed on, so that no bit can be set
// outside the bitmaps. fn returns false to stop the walk early. The table
// is read a word at a time: a dense sieve has millions of terms.
template <typename F>
inline void for_source_exponents_while(const sieve_table &t, int from_lists, uint32_t j, F fn) {
  if (from_lists) {
    const seq_entry &e = t.SEQ[j];
    if (e.n_list == nullptr) return;
    for (uint32_t u = 0; u < e.n_count; u++)
      if (e.n_list[u] >= t.n_min && e.n_list[u] <= t.n_max && !fn(e.n_list[u])) return;
  } else {
    const subseq_entry &e = t.SUBSEQ[j];
    uint64_t bits = (uint64_t)t.m_high - t.m_low + 1;
    uint32_t words = (uint32_t)((bits + 31) / 32);
    for (uint32_t w = 0; w < words; w++) {
      for (uint32_t x = e.bitmap[w]; x != 0; x &= x - 1) {
        uint64_t m = (uint64_t)t.m_low + 32 * (uint64_t)w + (uint32_t)__builtin_ctz(x);
        if (m > t.m_high) return;
        uint64_t n = (uint64_t)t.subseq_Q * m + e.d;
        if (n > t.n_max) return;
        if (!fn((uint32_t)n)) return;
      }
    }
  }
}

template <typename F>
inline void for_source_exponents(const sieve_table &t, int from_lists, uint32_t j, F fn) {
  for_source_exponents_while(t, from_lists, j, [&](uint32_t n) {
    fn(n);
    return true;
  });
}

// Calls fn with the first exponent of the source only, if it has one.
template <typename F>
inline void for_source_first_exponent(const sieve_table &t, int from_lists, uint32_t j, F fn) {
  for_source_exponents_while(t, from_lists, j, [&](uint32_t n) {
    fn(n);
    return false;
  });
}

inline uint32_t source_count(const sieve_table &t, int from_lists) { return from_lists ? t.seq_count : t.subseq_count; }
