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

#include "simd_mulmod.h"

// masks[g] bit i = bit (x[8g+i] & mask) of bits, for g < n/8 (n a multiple
// of 8). Only the low 32 bits of a value take part.
typedef void (*probe8_fn)(const uint64_t *x, size_t n, const uint64_t *bits, uint32_t mask, uint8_t *masks);

// The probe of the form (the scalar probe when the form is not available).
probe8_fn bitmap_probe8(simd_form form);
