// Products by a fixed factor modulo a prime in 8 lanes at a time, in three
// forms chosen once from the processor's features: AVX-512 IFMA (52-bit
// multiply-add, p < 2^51), AVX2 (p < 2^50: Shoup's products in 32-bit halves
// below 2^32, double-precision quotient estimates above) and a scalar form
// (Shoup's products in 64 bits, p < 2^63) that is the reference and runs on
// every processor. The primes of the Montgomery stage, above 2^51, take the
// AVX-512 and AVX2 forms' 64-bit lanes of simd_mont.h instead (the IFMA form
// is there the AVX-512 one, with AVX-512 DQ, which every processor with IFMA
// has). Only this module's own functions are compiled for the
// vector instruction sets (by target attributes), so the rest of the build
// needs no such flags.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/mulmod8_fixed.h"

enum simd_form : int { SIMD_SCALAR = 0, SIMD_AVX2 = 1, SIMD_IFMA = 2 };
const int SIMD_FORMS = 3;

// "scalar", "avx2", "avx512ifma".
const char *simd_form_name(simd_form form);
// The form of that name into *form; false for any other name.
bool simd_form_parse(const char *name, simd_form *form);
// Whether the form is built in and the processor (with its operating system)
// supports it. The scalar form always is.
bool simd_form_available(simd_form form);
// The forms this process uses, chosen once from the processor's features
// (and QX_SIMD_FORM) when the program starts: the fastest available one,
// and the form of the base-2 test in lanes (sprp_lanes.h), QX_SIMD_FORM's
// when it names an available form, else the fastest.
struct chosen_forms {
  simd_form best = SIMD_SCALAR;
  simd_form sprp2 = SIMD_SCALAR;
};
extern const chosen_forms process_forms;
// The fastest available form (process_forms.best).
simd_form simd_best_form();
// Each form takes primes p < simd_form_limit(form).
uint64_t simd_form_limit(simd_form form);

// x[i] = x[i]*f mod p for i < 8, every x[i] < p: one giant step for each of
// 8 targets.
typedef void (*mulmod8_fn)(uint64_t *x, const mulmod8_fixed &c);
// steps successive products: out[8*s + i] = x[i]*f^(s+1) mod p for s < steps;
// x ends as the last of them.
typedef void (*steps8_fn)(uint64_t *x, uint64_t *out, uint32_t steps, const mulmod8_fixed &c);

// The same steps for p < 2^32, written as u32: out[8*s + i] = x[i]*f^(s+1)
// mod p (the 32-bit baby steps store their values as u32).
typedef void (*steps8n_fn)(uint64_t *x, uint32_t *out, uint32_t steps, const mulmod8_fixed &c);

// The form's functions for primes below its limit; nullptr when the form is
// not available or p is not below its limit. The AVX2 form is exact under
// rounding to nearest and toward zero (the two modes the sieve runs in); the
// others use integer arithmetic only.
mulmod8_fn simd_mulmod8(simd_form form, uint64_t p);
steps8_fn simd_steps8(simd_form form, uint64_t p);
steps8n_fn simd_steps8_narrow(simd_form form, uint64_t p);  // nullptr also for p >= 2^32

// x[i] = x[i]*f mod p for i < n, n a multiple of 8, every x[i] < p: one
// giant step for each of n targets (or n/8 targets in 8 lanes each).
typedef void (*mulmodn_fn)(uint64_t *x, size_t n, const mulmod8_fixed &c);
mulmodn_fn simd_mulmodn(simd_form form, uint64_t p);
