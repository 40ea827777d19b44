// The steps of the walk over the exponents (engine/walk.h) in the vector
// forms of simd_mulmod.h: lanes of residues multiplied again and again by
// one fixed factor, each row of lanes compared against a bound. Few values
// are at most the bound; those are recorded, and the rows go on.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/mulmod8_fixed.h"
#include "simd/simd_mulmod.h"

// A value at most the bound: lane `lane` of row `row`.
struct walk_hit {
  uint32_t row, lane;
  uint64_t value;
};

// Row 0 is x, row r + 1 is row r times the factor of c modulo p,
// elementwise (n lanes, n a multiple of 8, every x[i] < p). For the rows
// r0 .. rows-1, r0 = *row, appends the values at most bound to hits (with
// their row and lane), *found of them already there, as long as at least n
// of its cap entries are free at the start of a row; *row and *found then
// say how far it got, x holding row *row when that is below rows. The caller
// passes x as row *row.
typedef void (*walk_rows_fn)(uint64_t *x, size_t n, uint32_t rows, const mulmod8_fixed &c, uint64_t bound,
                             walk_hit *hits, size_t cap, uint32_t *row, size_t *found);

// The form's rows for primes below its limit; nullptr for the scalar form,
// a form the processor lacks, or p at or above the limit.
walk_rows_fn simd_walk_rows(simd_form form, uint64_t p);
// The form's rows with the Montgomery stage's products (simd_mont.h), for
// every odd p with 2^32 < p < 2^64; nullptr where simd_mont_mulmodn is.
walk_rows_fn simd_walk_rows_mont(simd_form form);

// The scalar rows with any product `step` of one lane: the reference of the
// forms, and the rows of the primes beyond them.
template <typename Step>
inline void walk_rows_scalar(uint64_t *x, size_t n, uint32_t rows, uint64_t bound, walk_hit *hits, size_t cap,
                             uint32_t *row, size_t *found, Step step) {
  uint32_t r = *row;
  size_t k = *found;
  for (; r < rows && cap - k >= n; r++) {
    uint64_t low = 0;
    for (size_t i = 0; i < n; i++) low |= x[i] <= bound;
    if (low)
      for (size_t i = 0; i < n; i++)
        if (x[i] <= bound) hits[k++] = walk_hit{r, (uint32_t)i, x[i]};
    if (r + 1 < rows)
      for (size_t i = 0; i < n; i++) x[i] = step(x[i]);
  }
  *row = r;
  *found = k;
}
