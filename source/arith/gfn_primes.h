// The primes of a range of the form p = 1 + j*M for a power of two M >= 4
// (M = 2N: the only primes that can divide x^N+1), from a segmented sieve
// of the progression itself: the numbers of a window of j are crossed off
// by every odd prime q up to min(sqrt(high), SIEVE_LIMIT), and where
// sqrt(high) passes that limit the survivors above 2^40 are tested by
// Miller-Rabin, here or (untested walk) by the caller where it needs to.
// Memory: the sieving primes and one window, whatever the range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class gfn_prime_walk {
 public:
  // The primes p = 1 (mod M) with low <= p <= high. Untested (tested
  // false), it hands out above TESTED_FROM what the sieve leaves, primes and
  // the few composites without a factor up to SIEVE_LIMIT, for the caller
  // to prove where it must (the driver, the few numbers with a solution).
  gfn_prime_walk(uint64_t low, uint64_t high, uint64_t M, bool tested = true);
  gfn_prime_walk(const gfn_prime_walk &) = delete;
  gfn_prime_walk &operator=(const gfn_prime_walk &) = delete;

  // Writes the next primes (at most max) to out and returns their count;
  // it returns early, with fewer or none, after each window.
  uint32_t next(uint64_t *out, uint32_t max);
  // Every number of the range has been walked.
  bool done() const { return at_ == found_.size() && j_next_ > j_last_; }
  // Every prime of the range below it has been handed out.
  uint64_t position() const;
  // From where the numbers handed out may be composite: above TESTED_FROM
  // when untested, none when tested.
  uint64_t proven_below() const { return tested_ ? UINT64_MAX : TESTED_FROM + 1; }

  // The sieving primes stop here; survivors above its square are tested.
  static const uint32_t SIEVE_LIMIT = 1u << 20;
  static const uint32_t WINDOW = 1u << 16;  // j values per window
  static constexpr uint64_t TESTED_FROM = (uint64_t)SIEVE_LIMIT * SIEVE_LIMIT;

 private:
  void sieve_window();

  uint64_t high_, M_;
  uint64_t j_next_, j_last_;   // the next window starts at j_next_; the range ends at j_last_
  uint64_t proven_ = 0;        // survivors up to it are primes; above it they are tested
  bool tested_;
  std::vector<uint32_t> q_;    // odd sieving primes
  std::vector<uint64_t> pos_;  // per sieving prime: its next j, as an offset from j_next_
  std::vector<uint8_t> win_;
  std::vector<uint64_t> found_;
  size_t at_ = 0;
};
