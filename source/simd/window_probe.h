// The values near either end of [0, p), 8 at a time: x <= low or x >= high
// for any 64-bit x, in the forms of simd_mulmod.h (AVX-512 and AVX2
// compares, a scalar loop). The GFN kernel's screen of its roots: a root s
// or p - s of at most x_max is rare once p is far above x_max.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/simd_mulmod.h"

// For n a multiple of 8: masks[g] gets bit i set when x[8g+i] <= low or
// x[8g+i] >= high; returns whether any bit is set.
typedef bool (*window8_fn)(const uint64_t *x, size_t n, uint64_t low, uint64_t high, uint8_t *masks);
// The form's function; the scalar one for a form the processor lacks.
window8_fn simd_window8(simd_form form);
