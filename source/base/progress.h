// How far a run has come: the fraction of the primes of p_lo..p_hi that lie
// below p, counted by the logarithmic integral rather than by the width of
// the range (primes thin out as p grows, and so does the work per unit).
#pragma once
#include <cstdint>

// li(x) for x >= 2, by Ramanujan's series; 0 below 2.
double log_integral(double x);

// The share of the primes in [p_lo, p_hi] that lie below p, from 0 to 1
// (0 for p <= p_lo, 1 for p >= p_hi; 1 for an empty range).
double fraction_done(uint64_t p_lo, uint64_t p_hi, uint64_t p);
