// Probes of the baby-step hashtable's bitmap for many values at once: for
// each value x, whether bit (x & mask) of the map is set. Most giant-step
// values are in no table, and a clear bit says so; only the values whose bit
// is set go on to the chained lookup. The forms follow the step forms of
// simd_mulmod.h (AVX-512, AVX2 gathers, and the scalar reference); like
// them they are chosen once, and only this module is compiled for the vector
// instruction sets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd/simd_mulmod.h"

// masks[g] bit i = bit (x[8g+i] & mask) of bits, for g < n/8 (n a multiple
// of 8). Only the low 32 bits of a value take part.
typedef void (*probe8_fn)(const uint64_t *x, size_t n, const uint64_t *bits, uint32_t mask, uint8_t *masks);

// The probe of the form (the scalar probe when the form is not available).
probe8_fn bitmap_probe8(simd_form form);

// Runs of giant steps with their probes, rows of n values (n a multiple of
// 8): row 0 of out is x, row r (0 < r < rows) is row r-1 times the factor of
// c modulo p, elementwise; masks[r*(n/8) + g] bit i is the bitmap's bit for
// out[r*n + 8g + i]. One call makes every step of a block and probes it in
// the same loop, where a product and a probe per step each cost a call and
// a mispredicted loop exit. For primes below the form's limit; the scalar
// rows (Shoup's products in 64 bits) for any p < 2^63 otherwise.
typedef void (*giant_rows_fn)(const uint64_t *x, uint64_t *out, size_t n, uint32_t rows, const mulmod8_fixed &c,
                              const uint64_t *bits, uint32_t mask, uint8_t *masks);
giant_rows_fn bitmap_giant_rows(simd_form form, uint64_t p);
// The same rows in the form's Montgomery products (simd_mont.h), for every odd
// p with 2^32 < p < 2^64; nullptr where the form has none.
giant_rows_fn bitmap_giant_rows_mont(simd_form form);

// Calls found(s) for each s < n whose bit is set in the probes mk of one row
// of n8 values (n <= n8, n8 a multiple of 8), in increasing order. The
// probes are read 8 groups at a time: mk must have 8 bytes of room after
// the row's n8/8.
template <typename Found>
inline void for_each_probed(const uint8_t *mk, uint32_t n, size_t n8, Found found) {
  size_t groups = n8 / 8;
  for (size_t g0 = 0; g0 < groups; g0 += 8) {
    uint64_t bits;
    memcpy(&bits, mk + g0, 8);
    if (groups - g0 < 8) bits &= (UINT64_C(1) << (8 * (groups - g0))) - 1;
    for (; bits; bits &= bits - 1) {
      uint32_t s = (uint32_t)(8 * g0) + (uint32_t)__builtin_ctzll(bits);
      if (s >= n) return;
      found(s);
    }
  }
}
