// A streaming prime generator for any range [low, high] of 64-bit numbers:
// a segmented sieve of Eratosthenes on the numbers prime to 30 (one byte per
// 30 numbers) whose own table of sieving primes is generated in segments as
// well, so that its memory stays bounded (under 64 MB) however large high
// is, up to 2^64 - 1.
//
// The sieving primes come in three sizes. Those below 2^20 keep their place
// from window to window and clear a cache-sized sub-segment at a time. Those
// up to 2^25 keep their place too, in buckets: one list per sub-segment of
// the primes whose next multiple lies in it, so that each sub-segment is
// cleared while it sits in the cache. Only the largest (up to 2^32 for high
// near 2^64) cannot be kept within the memory: for each window they come
// again from an inner stream over [2^25, sqrt(window end)], and each finds
// its first multiple in the window by one division. Windows are therefore
// large (32 MB, 1e9 numbers) when such primes exist and small (1 MB)
// otherwise. A range too short to pay for streaming them (below about
// sqrt(high)/128 numbers) is sieved by the primes below 2^20 only and what
// they leave is tested by Miller-Rabin.
//
// A stream that may hand out probable primes (PROBABLE) spares a window
// above 2^50 that is short next to the count of the largest sieving primes
// (below about 3e8 numbers near 2^62: a short range, or the last window of
// a longer one) the making of them: it sieves such a window by the primes
// up to 2^25 (a short range by those below 2^20) and keeps what passes the
// base-2 strong test (simd/sprp_lanes.h), about 1.4 numbers per prime near
// 2^62. Every prime passes, so none is missed; a composite passes about
// once in 1e10 primes there, and the caller proves what it acts on (every
// number below proven_below() is prime).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class prime_stream {
 public:
  // The primes p with low <= p <= high, in increasing order (none when
  // low > high).
  prime_stream(uint64_t low, uint64_t high) : prime_stream(low, high, 0, true) {}
  // What a stream hands out: exactly the primes, or above 2^50 the primes
  // and perhaps a rare base-2 strong pseudoprime with no prime factor up to
  // 2^25 (cheaper where the primes up to the root would otherwise be
  // streamed for each window).
  enum mode { EXACT, PROBABLE };
  prime_stream(uint64_t low, uint64_t high, mode m) : prime_stream(low, high, 0, true, m) {}
  // The same, always sieving (never testing), with windows of window_bytes
  // (>= 8) bytes where sieving primes above 2^20 are needed: memory against
  // time, and the tests' way to cross many windows in a short range.
  prime_stream(uint64_t low, uint64_t high, size_t window_bytes) : prime_stream(low, high, window_bytes, false) {}
  // Fills out[0..max) with the next primes of the range and returns how
  // many it wrote: max until the range runs out, then fewer, then 0.
  size_t next(uint64_t *out, size_t max);
  // Every number handed out below it is prime (UINT64_MAX: every one).
  uint64_t proven_below() const;

  // Bytes of a window when sieving primes above 2^25 are needed.
  static const size_t LARGE_WINDOW = 32u << 20;

 private:
  struct small_prime {
    uint64_t off;  // byte of its next multiple, from the window's start
    uint32_t a;    // q / 30
    uint8_t rc;    // wheel index of q mod 30
    uint8_t i;     // wheel index of the cofactor of that multiple
  };
  // A kept prime in a bucket, one word: q / 30 (below 2^21) in bits 0-25,
  // 8 times the wheel index of q mod 30 plus that of the cofactor of its
  // next multiple in bits 26-31, and the byte of that multiple within the
  // bucket's sub-segment in bits 32-63.
  typedef uint64_t bucket_entry;
  static const size_t BLOCK_ENTRIES = 1024;
  // The passes fetch the window byte of the entry READ_AHEAD on; a block
  // holds as many more (zeros or stale) for the last ones.
  static const size_t READ_AHEAD = 16;
  struct bucket_block {
    bucket_block *next;
    size_t n;
    bucket_entry e[BLOCK_ENTRIES + READ_AHEAD];
  };

  prime_stream(uint64_t low, uint64_t high, size_t window_bytes, bool may_test, mode m = EXACT);
  bool next_window();
  void sieve_window();
  static const size_t TEST_BATCH = 512;
  void test_window(uint8_t *buf);
  static const size_t LARGE_BATCH = 512;
  void cross_large(const uint64_t *qs, size_t n);
  void add_medium();
  bucket_block *new_block(bucket_block *head);
  void push_medium(uint64_t byte, uint32_t prime);
  void cross_bucket(uint64_t seg, uint8_t *buf, size_t end);
  template <bool LAST>
  void cross_passes(uint64_t seg, uint8_t *buf, size_t end);

  uint64_t low_, high_;
  uint64_t b_first_, b_last_;  // bytes of low and high
  uint64_t b_win_ = 0;         // first byte of the current window
  size_t win_bytes_ = 0;       // bytes in the current window
  size_t max_window_;
  unsigned seg_shift_ = 0;     // a sub-segment has 2^seg_shift_ bytes
  uint64_t large_from_ = 0;    // sieving primes from here on are streamed anew
  bool started_ = false, done_ = false;
  bool tested_ = false;        // short range: survivors tested, no large primes
  bool probable_ = false;      // windows short enough are tested by the base-2 test
  uint64_t proven_below_ = UINT64_MAX;  // survivors from here on may be tested so
  unsigned tiny_next_ = 0;     // 2, 3, 5 still to hand out
  std::vector<small_prime> small_;
  size_t dense_ = 0;           // small_[0..dense_) are crossed a block at a time
  // The kept primes: those whose square is not yet reached wait in their
  // own stream; the others sit in the ring of buckets, one per sub-segment
  // (counted from b_first_), in blocks
  // that are recycled.
  std::unique_ptr<prime_stream> medium_src_;
  std::vector<uint64_t> medium_buf_;
  size_t medium_at_ = 0, medium_len_ = 0;
  std::vector<bucket_block *> buckets_;
  std::vector<std::unique_ptr<bucket_block>> blocks_;
  bucket_block *free_ = nullptr;
  std::vector<uint8_t> win_;   // the window, padded to whole 64-bit words
  size_t word_ = 0;            // word of the window being read
  uint64_t bits_ = 0;          // its bits not yet handed out
};
