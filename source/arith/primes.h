// Prime generation: walks over the odd primes of a range that pass a global
// filter, handed out in batches in increasing order. The primes come from the
// streaming generator of primegen_stream.h, whose memory stays bounded for
// any range up to 2^64 - 1.
#pragma once
#include <cstdint>
#include <vector>

#include "base/bitmap.h"
#include "arith/primegen_stream.h"

// The primes p of [low, high] that pass the filter (modulus 0: all; a
// bitmap: those whose residue bit is set; no bitmap: (p AND modulus) = 0).
class prime_walk {
 public:
  prime_walk(uint64_t low, uint64_t high, uint32_t modulus, const uint32_t *filter,
             prime_stream::mode mode = prime_stream::EXACT);
  prime_walk(const prime_walk &) = delete;
  prime_walk &operator=(const prime_walk &) = delete;

  // Writes the next primes (at most max) to out and returns their count.
  // It returns early, with fewer or none, after each segment, so that a
  // filter that passes few primes never holds its caller for long.
  uint32_t next(uint64_t *out, uint32_t max);
  // Every number of the range has been walked.
  bool done() const { return exhausted_ && at_ == len_; }
  // A number below which every prime of the range that passes has been
  // handed out (high + 1, or 2^64 - 1 for high = 2^64 - 1, once done).
  uint64_t position() const;
  // Every number handed out below it is prime; from it on, in a walk of
  // probable primes, a rare one may be a base-2 strong pseudoprime.
  uint64_t proven_below() const { return stream_.proven_below(); }

 private:
  bool passes(uint64_t p) const;

  uint64_t high_;
  uint32_t modulus_;
  const uint32_t *filter_;
  prime_stream stream_;
  std::vector<uint64_t> buf_;  // primes taken from the stream
  size_t at_ = 0, len_ = 0;    // next one to hand out, how many there are
  uint64_t next_ = 0;          // every prime below it has been taken
  bool exhausted_ = false;     // the stream has nothing more
};

// Calls fn for every prime of [low, high] that passes the filter, in order.
void prime_sieve(uint64_t low, uint64_t high, void (*fn)(uint64_t p), uint32_t modulus, const uint32_t *filter);
