// Removal of terms k*b^n+-1 whose algebraic shape forces a factor: factor
// lists of k and b (from factor64), perfect-power roots, the routine that removes one term and writes it to the algebraic
// factor log, and the forms themselves, driven by find_algebraic.
#pragma once
#include <cstdint>

#include "base/bitmap.h"
#include "sieve/algebraic_log.h"

struct sieve_table;

// A factor list holds at most this many (prime, exponent) entries.
#define MAX_FACTORS 52

// A non-negative integer held exactly while below ALG_BIG; every result of
// ALG_BIG or more is stored as ALG_BIG and means "too large to matter".
typedef unsigned __int128 alg_value;
#define ALG_BIG ((alg_value)1 << 127)

// The factor list of N >= 1: its primes below 1000000 in increasing order
// with their exponents, then what is left of N, if above 1, with exponent 1
// (a prime unless N had two or more prime factors, counted with
// multiplicity, of 1000000 or more; it is treated as a prime in any case).
// Returns the number of entries.
uint32_t getFactorList(uint64_t N, uint64_t *primes, uint32_t *exponents);
void getRoot(uint64_t N, uint64_t *root, uint32_t *power);

// Removes the term k*b^n+c from bitmap (bit n - n_min) and logs it with the
// factor text, when the term is still a candidate and factor (its value,
// capped at ALG_BIG) is a proper factor: 1 < factor < term. Returns 1 when
// removed, 0 when the term was absent or the factor is trivial (kept).
int checkAndLogFactor(sieve_table &t, bitmap_t bitmap, uint64_t k, uint32_t n, int c, alg_value factor,
                      const char *fmt, ...) __attribute__((format(printf, 7, 8)));

void checkForSpecialForm(sieve_table &t, uint64_t k, int c);
uint32_t removeAlgebraicSimpleTerm(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);
uint32_t removeAlgebraicSimpleRoot(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);
uint32_t removeAlgebraicComplexRoot(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);
uint32_t checkPower4(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);
uint32_t checkBase2(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);
uint32_t find_algebraic(sieve_table &t, bitmap_t bitmap, uint64_t k, int c);

// Capped arithmetic on alg_value (results of ALG_BIG or more become ALG_BIG).
alg_value alg_mul(alg_value a, alg_value b);
alg_value alg_pow(alg_value a, uint64_t e);
// k*b^n+c with c = -1 or +1, capped.
alg_value alg_term(uint64_t k, uint32_t b, uint32_t n, int c);
