// A streaming prime generator for any range [low, high] of 64-bit numbers:
// a segmented sieve of Eratosthenes on the numbers prime to 30 (one byte per
// 30 numbers) whose own table of sieving primes is generated in segments as
// well, so that its memory stays bounded (about 10 MB at most) however large
// high is, up to 2^64 - 1.
//
// Sieving primes up to 2^20 keep their position from window to window. The
// larger ones (up to 2^32 for high near 2^64) cannot be kept within that
// memory: for each window they come again from an inner stream over
// [2^20, sqrt(window end)], and each finds its first multiple in the window
// by one division. Windows are therefore large (8 MB, 2.4e8 numbers) when
// such primes exist and small (256 KB) otherwise. A range too short to pay
// for streaming them (below about sqrt(high)/256 numbers) is sieved by the
// small primes only and what they leave is tested by Miller-Rabin.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class prime_stream {
 public:
  // The primes p with low <= p <= high, in increasing order (none when
  // low > high).
  prime_stream(uint64_t low, uint64_t high) : prime_stream(low, high, LARGE_WINDOW, true) {}
  // The same, always sieving (never testing), with windows of window_bytes
  // (>= 8) bytes where sieving primes above 2^20 are needed: memory against
  // time, and the tests' way to cross many windows in a short range.
  prime_stream(uint64_t low, uint64_t high, size_t window_bytes) : prime_stream(low, high, window_bytes, false) {}
  // Fills out[0..max) with the next primes of the range and returns how
  // many it wrote: max until the range runs out, then fewer, then 0.
  size_t next(uint64_t *out, size_t max);

  // Bytes of a window when sieving primes above 2^20 are needed.
  static const size_t LARGE_WINDOW = 8u << 20;

 private:
  struct small_prime {
    uint64_t off;  // byte of its next multiple, from the window's start
    uint32_t a;    // q / 30
    uint8_t rc;    // wheel index of q mod 30
    uint8_t i;     // wheel index of the cofactor of that multiple
  };

  prime_stream(uint64_t low, uint64_t high, size_t window_bytes, bool may_test);
  bool next_window();
  void sieve_window();
  static const size_t LARGE_BATCH = 256;
  void cross_large(const uint64_t *qs, size_t n);

  uint64_t low_, high_;
  uint64_t b_first_, b_last_;  // bytes of low and high
  uint64_t b_win_ = 0;         // first byte of the current window
  size_t win_bytes_ = 0;       // bytes in the current window
  size_t max_window_;
  bool started_ = false, done_ = false;
  bool tested_ = false;        // short range: survivors tested, no large primes
  unsigned tiny_next_ = 0;     // 2, 3, 5 still to hand out
  std::vector<small_prime> small_;
  std::vector<uint8_t> win_;   // the window, padded to whole 64-bit words
  size_t word_ = 0;            // word of the window being read
  uint64_t bits_ = 0;          // its bits not yet handed out
};
