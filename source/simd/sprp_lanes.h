// The base-2 strong probable-prime test of many odd numbers at once, each in
// a lane of its own (its own modulus): 8 lanes in AVX-512 (with DQ), two
// halves of 4 in AVX2, and a scalar form, the reference, that runs the same
// steps lane by lane. The form is chosen once (QX_SIMD_FORM forces one, as
// for the sieve's steps); every form gives the same verdicts.
//
// n is a base-2 strong probable prime when, with n - 1 = d*2^s and d odd,
// 2^d = 1 or 2^(d*2^r) = -1 (mod n) for some r < s. Every odd prime is one;
// the composites that are (2047, 3277, ...) are rare, and a caller that must
// not act on one proves the number prime by other means.
#pragma once
#include <cstddef>
#include <cstdint>

#include "simd/simd_mulmod.h"

// pass[i] = 1 if n[i] is a base-2 strong probable prime, else 0, for
// i < count; every n[i] odd and 2^20 < n[i] < 2^64.
typedef void (*sprp2_fn)(const uint64_t *n, size_t count, uint8_t *pass);

// The test in that form; nullptr when the processor or build lacks it.
sprp2_fn sprp2_lanes(simd_form form);
// The form of sprp2_chosen: QX_SIMD_FORM's when it names an available form,
// else the best one, decided when the program starts (process_forms).
simd_form sprp2_form();
sprp2_fn sprp2_chosen();
