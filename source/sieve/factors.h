// Independent check of every factor, and the append-only factors file.
#pragma once
#include <cstdint>

#include "sieve/factors_file.h"

struct sieve_table;

int is_factor(const sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p);
// The same for a term of any base b.
int is_factor_in_base(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p);
