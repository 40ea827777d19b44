// The segmented sieve of the progression p = 1 + j*M. A sieving prime q
// (odd, so prime to M) divides 1 + j*M exactly for j = -1/M (mod q); its
// next such j is kept from window to window, so a window costs one step per
// sieving prime plus one per multiple crossed.
#include "arith/gfn_primes.h"

#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "arith/primegen_stream.h"

gfn_prime_walk::gfn_prime_walk(uint64_t low, uint64_t high, uint64_t M, bool tested)
    : high_(high), M_(M), tested_(tested) {
  if (low < 2) low = 2;
  j_next_ = (low - 1 + M - 1) / M;  // the least j with 1 + j*M >= low (low >= 2: j >= 1)
  j_last_ = high == 0 ? 0 : (high - 1) / M;
  if (j_next_ == 0) j_next_ = 1;
  if (j_next_ > j_last_) return;
  uint64_t root = isqrt64(high);
  uint32_t limit = root < SIEVE_LIMIT ? (uint32_t)root : SIEVE_LIMIT;
  if (limit < 3) limit = 3;  // 1 + j*M < 9 is 5 (M = 4) only: nothing to cross, and 5 <= 3^2
  proven_ = (uint64_t)limit * limit;
  if (limit >= 3) {
    prime_stream s(3, limit);
    uint64_t buf[1024];
    for (size_t n; (n = s.next(buf, 1024)) != 0;)
      for (size_t i = 0; i < n; i++) q_.push_back((uint32_t)buf[i]);
  }
  pos_.resize(q_.size());
  for (size_t i = 0; i < q_.size(); i++) {
    uint64_t q = q_[i];
    uint64_t r = q - invmod64(M % q, q);  // 1 + r*M = 0 (mod q)
    if (r == q) r = 0;
    uint64_t first = j_next_ % q <= r ? j_next_ - j_next_ % q + r : j_next_ - j_next_ % q + q + r;
    // q itself is a prime of the progression, no multiple of another.
    if (1 + first * M == q) first += q;
    pos_[i] = first - j_next_;
  }
}

void gfn_prime_walk::sieve_window() {
  found_.clear();
  at_ = 0;
  uint64_t span = j_last_ - j_next_ + 1;
  uint32_t len = span < WINDOW ? (uint32_t)span : WINDOW;
  win_.assign(len, 1);
  for (size_t i = 0; i < q_.size(); i++) {
    uint64_t o = pos_[i], q = q_[i];
    for (; o < len; o += q) win_[o] = 0;
    pos_[i] = o - len;
  }
  for (uint32_t t = 0; t < len; t++) {
    if (!win_[t]) continue;
    uint64_t p = 1 + (j_next_ + t) * M_;
    if (tested_ && p > proven_ && !strong_probable_prime(p)) continue;
    found_.push_back(p);
  }
  j_next_ += len;
}

uint32_t gfn_prime_walk::next(uint64_t *out, uint32_t max) {
  if (at_ == found_.size()) {
    if (j_next_ > j_last_) return 0;
    sieve_window();
  }
  uint32_t n = 0;
  while (n < max && at_ < found_.size()) out[n++] = found_[at_++];
  return n;
}

uint64_t gfn_prime_walk::position() const {
  if (at_ < found_.size()) return found_[at_];
  if (j_next_ <= j_last_) return 1 + j_next_ * M_;
  return high_ == UINT64_MAX ? UINT64_MAX : high_ + 1;
}
