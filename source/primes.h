// Prime generation: a table of the odd primes below sqrt(p_max)+1, and walks
// over the primes of a range that pass a global filter, handed out in
// batches in increasing order (a segmented sieve of Eratosthenes over odd
// numbers above the table).
#pragma once
#include <cstdint>

#include "bitmap.h"

// Builds the table for ranges up to p_max (read-only afterwards: walks on
// several threads may share it).
void init_prime_sieve(uint64_t p_max);
void fini_prime_sieve();

// The primes p of [low, high] that pass the filter (modulus 0: all; a
// bitmap: those whose residue bit is set; no bitmap: (p AND modulus) = 0).
class prime_walk {
 public:
  prime_walk(uint64_t low, uint64_t high, uint32_t modulus, const uint32_t *filter);
  ~prime_walk();
  prime_walk(const prime_walk &) = delete;
  prime_walk &operator=(const prime_walk &) = delete;

  // Writes the next primes (at most max) to out and returns their count.
  // It returns early, with fewer or none, after each segment, so that a
  // filter that passes few primes never holds its caller for long.
  uint32_t next(uint64_t *out, uint32_t max);
  // Every number of the range has been walked.
  bool done() const { return stage_ == 2; }
  // A number below which every prime of the range that passes has been
  // handed out.
  uint64_t position() const;

 private:
  bool passes(uint64_t p) const;
  void sieve_segment();
  void extend_striking_primes(uint64_t g);

  uint64_t high_;
  uint32_t modulus_;
  const uint32_t *filter_;
  int stage_;                // 0 table, 1 segments, 2 done
  uint32_t table_i_;         // next table index
  uint64_t seg_lo_;          // number of bit 0 of the segment
  uint64_t remaining_;       // numbers left from seg_lo_ - 1 to high_
  uint32_t h_, limit_;       // next bit, bits of this segment in range
  bitmap_t segment_map_;
  uint64_t *composite_;      // next odd multiple of each striking prime
  uint32_t striking_;        // table primes in use
};

// Calls fn for every prime of [low, high] that passes the filter, in order.
void prime_sieve(uint64_t low, uint64_t high, void (*fn)(uint64_t p), uint32_t modulus, const uint32_t *filter);
