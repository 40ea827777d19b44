// The walk over the remaining terms of the subsequence table in increasing
// n, for the writers of sieve files.
#pragma once
#include <cstdint>

struct sieve_table;

// Called once for every term of a walk.
typedef void (*term_fun)(void *context, uint64_t k, int64_t c, uint32_t n);

// The terms of the entries first .. first + count - 1, in increasing n and on
// equal n the lower entry first; returns how many were visited.
uint32_t subseqs_for_each_term(const sieve_table &t, uint32_t first, uint32_t count, term_fun fun, void *context);
// Every term of the table, in the same order.
uint32_t for_each_term(const sieve_table &t, term_fun fun, void *context);
// The terms of sequence s, in increasing n.
uint32_t seq_for_each_term(const sieve_table &t, uint32_t s, term_fun fun, void *context);
// The bytes of the work arrays of a walk over `count` entries.
uint64_t terms_walk_bytes(uint32_t count);
