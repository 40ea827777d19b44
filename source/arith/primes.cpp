// Prime walks: the odd primes of a range from the streaming generator
// (primegen_stream.h), filtered by the global filter and handed out in
// batches. Each walk owns its stream, so walks on several threads share
// nothing.
#include "arith/primes.h"

// Primes are taken from the stream CHUNK at a time: the primes of about
// 2.4e5 numbers near 1e12, enough for the driver's largest blocks.
static const size_t CHUNK = 8192;

prime_walk::prime_walk(uint64_t low, uint64_t high, uint32_t modulus, const uint32_t *filter,
                       prime_stream::mode mode)
    : high_(high), modulus_(modulus), filter_(filter), stream_(low < 3 ? 3 : low, high, mode), next_(low < 3 ? 3 : low) {
  if (next_ > high) exhausted_ = true;
}

// The global filter: modulus 0 passes everything, a bitmap passes the
// residues whose bit is set, and without a bitmap (p AND modulus) = 0 keeps
// p = 1 (mod 2^k) for modulus 2^k - 2.
inline bool prime_walk::passes(uint64_t p) const {
  if (modulus_ == 0) return true;
  if (filter_ != nullptr) return test_bit(filter_, (uint32_t)(p % modulus_));
  return (p & modulus_) == 0;
}

uint32_t prime_walk::next(uint64_t *out, uint32_t max) {
  uint32_t n = 0;
  bool refilled = false;
  while (n < max) {
    if (at_ == len_) {
      if (exhausted_ || refilled) break;  // one chunk from the stream per call at most
      if (buf_.empty()) buf_.resize(CHUNK);
      len_ = stream_.next(buf_.data(), CHUNK);
      at_ = 0;
      exhausted_ = len_ < CHUNK;
      refilled = true;
      if (len_ > 0) next_ = buf_[len_ - 1] + 1;  // a prime: below 2^64 - 1
      continue;
    }
    uint64_t p = buf_[at_++];
    if (passes(p)) out[n++] = p;
  }
  return n;
}

uint64_t prime_walk::position() const {
  if (at_ < len_) return buf_[at_];
  if (!exhausted_) return next_;
  return high_ == UINT64_MAX ? UINT64_MAX : high_ + 1;
}

void prime_sieve(uint64_t low, uint64_t high, void (*fn)(uint64_t p), uint32_t modulus, const uint32_t *filter) {
  prime_walk walk(low, high, modulus, filter);
  uint64_t batch[1024];
  while (!walk.done()) {
    uint32_t n = walk.next(batch, 1024);
    for (uint32_t i = 0; i < n; i++) fn(batch[i]);
  }
}
