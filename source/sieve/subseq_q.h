// The choice of Q, the number of residue classes n mod Q the table is split
// into: the cost models over the divisors of a limit, and the splits of the
// table that follow them.
#pragma once
#include <cstdint>

struct sieve_table;

// Splits the sequences' exponent lists (from_lists) or the current table at
// the Q that find_best_Q chooses under --limit-base (or at --force-base);
// the current table stays as it is when Q = 1 is chosen for it. Returns the
// number of terms.
uint32_t make_subseqs(sieve_table &t, int from_lists);
// The split of a sieve before its first prime, with about `primes` primes
// to sieve. The Q = 1 table of a new sieve is split by a model that counts
// the residue filters of the split table and the time of the split itself;
// any other table (or a forced Q) is split as make_subseqs(0) splits it.
uint32_t split_new_sieve(sieve_table &t, double primes);
// The divisor Q of L (L itself when forced) with the least subseq_cost, and
// in *count its number of subsequences.
uint32_t find_best_Q(sieve_table &t, uint32_t L, int from_lists, uint32_t *count, int forced);
// Calls fun(index, divisor, N) for each divisor of N in the order of a
// mixed-radix count over its prime factors; returns their number.
uint32_t for_each_divisor(uint32_t N, void (*fun)(uint32_t index, uint32_t divisor, uint32_t N));
// The cost model's value for a candidate Q with s subsequences over the
// current n_min..n_max (what find_best_Q compares).
uint32_t subseq_cost(const sieve_table &t, uint32_t Q, uint32_t s);
