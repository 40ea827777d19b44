// Primality and factorisation of 64-bit numbers: one trial division, one
// Miller-Rabin test and Pollard-Brent rho, all in the Montgomery arithmetic
// of montgomery64.h, for every caller that needs primes or factors (the
// squarefree cores of the residue filters, the divisors of the choice of Q,
// the roots of the algebraic factors, the tests of the prime generator).
#pragma once
#include <cstdint>

// One prime of a factorisation and its exponent.
struct prime_power64 {
  uint64_t prime;
  uint32_t exponent;
};

// Every prime below it is tried by trial division before the tests below.
constexpr uint32_t TRIAL_LIMIT = 1024;

// Whether n is prime: trial division below TRIAL_LIMIT, then Miller-Rabin.
bool is_prime64(uint64_t n);
// Miller-Rabin for odd n with no prime factor below TRIAL_LIMIT (so
// n > TRIAL_LIMIT): its seven bases decide every n below 2^64.
bool strong_probable_prime(uint64_t n);
// The factorisation of n into f, primes in increasing order (15 entries are
// enough for every 64-bit n); returns their number, 0 for n = 1 and n = 0.
// Trial division below TRIAL_LIMIT, then Pollard-Brent rho: a product of two
// primes near 2^32 takes about a millisecond.
int factor64(uint64_t n, prime_power64 f[15]);
// The squarefree core of n >= 1: the product of the primes dividing n to an
// odd power (core64(12) = 3, core64(8) = 2, the core of a square is 1); 0 for
// n = 0. From factor64: milliseconds at most.
uint64_t core64(uint64_t n);
