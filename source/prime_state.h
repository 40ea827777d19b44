// Everything that belongs to the prime being sieved, kept in one record so
// that it could become per-thread: the 64-bit arithmetic mode, the baby-step
// hashtable, the per-prime work arrays and the residue-filter verdicts.
#pragma once
#include <cstdint>

struct prime_state {
  // 64-bit arithmetic mode (arithmetic64.h)
  double one_over_p;    // 1/p, rounded toward zero
  double b_over_p;      // f/p for the current fixed multiplier f
  int mod64_rnd;        // rounding mode in force before mod64_init

  // baby-step hashtable (hashtable.h)
  uint32_t hsize;       // slots, a power of two >= 1024; 0 when no table
  uint32_t hsize_minus1;
  uint16_t *htable;
  uint16_t *olist;
  uint64_t *BJ64;       // baby-step values, used as u32 by the 32-bit kernels
  uint16_t empty_slot;

  // work arrays (bsgs.h); the 32-bit kernels use them as arrays of u32
  uint64_t *bd64;       // b^(-d) mod p, d < Q
  uint64_t *ck64;       // -c/k mod p per sequence
  uint64_t *D64;        // targets per (active) subsequence
  uint32_t *C32;        // active subsequence indices / first solutions
  uint32_t bQ32;        // b^(-Q) mod p
  uint64_t bQ64;

  // residue-filter verdicts for the current prime
  uint8_t *filter_p;
  int32_t *symbol;
};

extern prime_state ps;
