// The GFN sieve: the terms x^N+1 of one N = 2^k >= 2 over a range of even x
// (an odd x gives an even term). The tables hold it as the one sequence
// k = 1, c = +1 of base N with the exponent n standing for x (isGFN set:
// the notation prints n^b+1, the factor check and the prime test take the
// term as x^N+1), split as one table entry n = 2m + 0, so that bit m - m_low
// stands for x = 2m.
#pragma once
#include <cstdint>

#include "sieve/subseq.h"

// Whether N is a power of two of at least 2.
bool gfn_exponent_valid(uint64_t N);
// Starts a new GFN sieve of exponent N (--gfn N); x ranges over -n..-N.
void gfn_new_sieve(sieve_table &t, uint32_t N, const char *source);
// The table of the GFN sieve, from the x read (a GFN file) or, for a new
// sieve, every even x with max(2, n_min) <= x <= n_max; sets n_min, n_max and
// remaining_terms.
void gfn_finish_candidates(sieve_table &t);

// Every x = 2m of the sieve with m = m0 (mod p), handed to eliminate_term in
// increasing order; act gets what each did.
template <typename F>
inline void gfn_eliminate(sieve_table &t, uint32_t m0, uint64_t p, F act) {
  if (t.subseq_count == 0) return;
  uint64_t m = m0;
  if (m < t.m_low) m += (t.m_low - m + p - 1) / p * p;
  for (; m <= t.m_high; m += p) act(eliminate_term(t, 0, (uint32_t)m, p));
}
