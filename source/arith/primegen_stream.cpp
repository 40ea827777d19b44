// The streaming prime generator. Byte b of the sieve stands for the eight
// numbers 30b + w, w in W below, bit j for W[j]. A window is a run of bytes;
// it is filled from a repeating pattern that has the multiples of 7, 11, 13,
// 17 and 19 removed already, then each sieving prime q >= 23 clears its
// multiples q*k, k prime to 30, from max(q^2, window start) on. The small
// sieving primes (below 2^20) do so one sub-segment (cache-sized) at a time
// and keep their place; the large ones, streamed anew for each window, clear
// the whole window at once (they hit it only a few times, or not at all).
#include "arith/primegen_stream.h"

#include <algorithm>
#include <cstring>

#include "arith/arithmetic64.h"
#include "arith/factor64.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the window is read a 64-bit word at a time");

namespace {

const uint8_t W[8] = {1, 7, 11, 13, 17, 19, 23, 29};
const uint8_t DW[8] = {6, 4, 2, 4, 2, 4, 6, 2};  // W[j+1] - W[j], 31 - 29 last
const uint64_t SMALL_LIMIT = 1u << 20;          // sieving primes kept with their place
const size_t SUB_BYTES = 256u << 10;            // a sub-segment: 7.8e6 numbers
const uint64_t PATTERN_BYTES = 7 * 11 * 13 * 17 * 19;

// The wheel index of each residue mod 30 prime to 30 (0xFF for the others),
// and the step from a residue to the next one prime to 30 (0 for those).
struct wheel_tables {
  uint8_t index[30];
  uint8_t advance[30];
  // For a prime q with q mod 30 = W[rc], and a multiple q*k with k mod 30 =
  // W[i]: the bit mask clearing that multiple and the part of the byte step
  // to the next multiple q*(k + DW[i]) beyond (q/30)*DW[i].
  uint8_t mask[8][8];
  uint8_t carry[8][8];
  wheel_tables() {
    for (int r = 0; r < 30; r++) {
      index[r] = 0xFF;
      advance[r] = 0;
    }
    for (int j = 0; j < 8; j++) index[W[j]] = (uint8_t)j;
    for (int r = 0; r < 30; r++) {
      int d = 0;
      while (index[(r + d) % 30] == 0xFF) d++;
      advance[r] = (uint8_t)d;
    }
    for (int rc = 0; rc < 8; rc++)
      for (int i = 0; i < 8; i++) {
        int s = W[rc] * W[i] % 30;
        mask[rc][i] = (uint8_t)~(1u << index[s]);
        carry[rc][i] = (uint8_t)((s + W[rc] * DW[i]) / 30);
      }
  }
};

const wheel_tables &tables() {
  static const wheel_tables t;
  return t;
}

// Bytes 0 .. PATTERN_BYTES-1 with the multiples of 7, 11, 13, 17, 19
// cleared (those primes themselves too); the pattern repeats with that
// period.
const std::vector<uint8_t> &pattern() {
  static const std::vector<uint8_t> pat = [] {
    std::vector<uint8_t> v(PATTERN_BYTES, 0xFF);
    for (uint64_t q : {7, 11, 13, 17, 19})
      for (int j = 0; j < 8; j++) {
        uint64_t b = 0;
        while ((30 * b + W[j]) % q != 0) b++;  // then every q-th byte
        for (; b < PATTERN_BYTES; b += q) v[b] &= (uint8_t)~(1u << j);
      }
    return v;
  }();
  return pat;
}

// The first multiple q*k >= max(30 * b_win, q^2), k prime to 30: its byte
// from b_win in *off and the wheel index of k in *i. False when it would
// pass 2^64.
inline bool first_multiple(uint64_t q, uint64_t b_win, uint64_t *off, uint8_t *i) {
  const wheel_tables &t = tables();
  uint64_t m0 = std::max(30 * b_win, q * q);  // q < 2^32: q*q fits
  uint64_t k = (m0 - 1) / q + 1;
  k += t.advance[k % 30];
  uint64_t m;
  if (__builtin_mul_overflow(q, k, &m)) return false;
  *off = m / 30 - b_win;
  *i = t.index[k % 30];
  return true;
}

// The same for q > 2^20 and a window start a = 30 * b_win >= q^2 (given,
// with 1/q), with the quotient estimated in double precision: a/q < 2^44,
// so the estimate is off by at most one either way, under any rounding
// mode, and one correction each way makes it exact.
inline bool first_multiple_large(uint64_t q, double inv_q, uint64_t a, uint64_t b_win, uint64_t *off, uint8_t *i) {
  const wheel_tables &t = tables();
  uint64_t k = (uint64_t)((double)(a - 1) * inv_q);
  uint64_t r = (a - 1) - k * q;          // (a - 1) mod q, give or take q
  uint64_t under = (uint64_t)((int64_t)r < 0);  // without branches: the
  k -= under;                                   // corrections go either way
  r += q & (0 - under);                         // at random
  k += (uint64_t)(r >= q) + 1;                  // ceil(a / q)
  k += t.advance[k % 30];
  uint64_t m;
  if (__builtin_mul_overflow(q, k, &m)) return false;
  *off = m / 30 - b_win;
  *i = t.index[k % 30];
  return true;
}

// Clears the multiples of q = 30a + W[rc] from byte off up to byte end of
// buf; returns the byte and wheel index of the first one at or past end.
inline uint64_t cross(uint8_t *buf, uint64_t end, uint64_t off, uint32_t a, uint8_t rc, uint8_t &i) {
  if (off >= end) return off;
  const wheel_tables &t = tables();
  const uint8_t *mask = t.mask[rc], *carry = t.carry[rc];
  unsigned j = i;
  // A whole turn of the wheel (8 multiples) moves q bytes on: the places and
  // masks of its multiples, from the current one on, are fixed.
  uint64_t q = 30 * (uint64_t)a + W[rc];
  if (off + q < end) {
    uint64_t at[8];
    uint8_t ms[8];
    uint64_t o = 0;
    for (int n = 0; n < 8; n++) {
      unsigned k = (j + n) & 7;
      at[n] = o;
      ms[n] = mask[k];
      o += (uint64_t)a * DW[k] + carry[k];
    }
    for (; off + q < end; off += q) {
      uint8_t *b = buf + off;
      b[at[0]] &= ms[0];
      b[at[1]] &= ms[1];
      b[at[2]] &= ms[2];
      b[at[3]] &= ms[3];
      b[at[4]] &= ms[4];
      b[at[5]] &= ms[5];
      b[at[6]] &= ms[6];
      b[at[7]] &= ms[7];
    }
  }
  while (off < end) {
    buf[off] &= mask[j];
    off += (uint64_t)a * DW[j] + carry[j];
    j = (j + 1) & 7;
  }
  i = (uint8_t)j;
  return off;
}

}  // namespace

prime_stream::prime_stream(uint64_t low, uint64_t high, size_t window_bytes, bool may_test)
    : low_(low), high_(high) {
  if (low > high) {
    done_ = true;
    return;
  }
  b_first_ = low / 30;
  b_last_ = high / 30;
  b_win_ = b_first_;
  uint64_t root = isqrt64(high);
  // Streaming the large sieving primes costs about 10 ns for each prime up
  // to root, a test about 3 us for each number that the small primes leave
  // (about a twentieth): below some root/256 numbers the tests cost less.
  tested_ = may_test && root > SMALL_LIMIT && high - low < root / 256;
  max_window_ = root > SMALL_LIMIT && !tested_ ? std::max<size_t>(window_bytes, 8) : SUB_BYTES;
  max_window_ = (size_t)std::min<uint64_t>(max_window_, b_last_ - b_first_ + 1);

  // The sieving primes from 23 up to min(root, 2^20), by a plain sieve.
  uint64_t lim = std::min(root, SMALL_LIMIT);
  if (lim >= 23) {
    std::vector<uint8_t> comp(lim + 1, 0);
    for (uint64_t d = 2; d * d <= lim; d++)
      if (!comp[d])
        for (uint64_t e = d * d; e <= lim; e += d) comp[e] = 1;
    const wheel_tables &t = tables();
    for (uint64_t q = 23; q <= lim; q += 2) {
      if (comp[q] || q % 3 == 0 || q % 5 == 0) continue;
      small_prime s;
      s.a = (uint32_t)(q / 30);
      s.rc = t.index[q % 30];
      if (!first_multiple(q, b_win_, &s.off, &s.i)) s.off = UINT64_MAX;
      small_.push_back(s);
    }
  }
}

// The large primes of one batch: first multiples of all, with the window
// bytes they hit fetched ahead, then the crossing. Most hit the window at
// most once or twice, each time in a byte far from the last, so the fetches
// overlap instead of waiting one by one.
void prime_stream::cross_large(const uint64_t *qs, size_t n) {
  const wheel_tables &t = tables();
  uint64_t offs[LARGE_BATCH];
  uint8_t idx[LARGE_BATCH];
  uint8_t *buf = win_.data();
  uint64_t a = 30 * b_win_;
  for (size_t k = 0; k < n; k++) {
    uint64_t q = qs[k];
    bool ok = q * q <= a ? first_multiple_large(q, 1.0 / (double)q, a, b_win_, &offs[k], &idx[k])
                         : first_multiple(q, b_win_, &offs[k], &idx[k]);
    if (!ok) offs[k] = UINT64_MAX;
    __builtin_prefetch(buf + std::min<uint64_t>(offs[k], win_bytes_ - 1), 1);
  }
  for (size_t k = 0; k < n; k++)
    if (offs[k] < win_bytes_) cross(buf, win_bytes_, offs[k], (uint32_t)(qs[k] / 30), t.index[qs[k] % 30], idx[k]);
}

void prime_stream::sieve_window() {
  win_.assign((win_bytes_ + 7) / 8 * 8, 0);
  uint8_t *buf = win_.data();
  const std::vector<uint8_t> &pat = pattern();
  // The pattern, from the phase of the window's first byte.
  uint64_t phase = b_win_ % PATTERN_BYTES;
  for (size_t done = 0; done < win_bytes_;) {
    size_t n = (size_t)std::min<uint64_t>(PATTERN_BYTES - phase, win_bytes_ - done);
    memcpy(buf + done, pat.data() + phase, n);
    done += n;
    phase = 0;
  }
  if (b_win_ == 0) buf[0] = 0xFE;  // 7 to 29 are prime, 1 is not

  // Small primes, a sub-segment at a time.
  for (size_t s = 0; s < win_bytes_; s += SUB_BYTES) {
    size_t e = std::min(win_bytes_, s + SUB_BYTES);
    for (small_prime &p : small_)
      if (p.off < e) p.off = cross(buf, e, p.off, p.a, p.rc, p.i);
  }
  for (small_prime &p : small_)
    if (p.off != UINT64_MAX) p.off -= win_bytes_;

  // The ends of the range (first: no number past 2^64 - 1 may be tested).
  uint64_t b_end = b_win_ + win_bytes_ - 1;
  if (b_win_ == b_first_)
    for (int j = 0; j < 8; j++)
      if (30 * b_first_ + W[j] < low_) buf[0] &= (uint8_t)~(1u << j);
  if (b_end == b_last_)
    for (int j = 0; j < 8; j++)
      if (W[j] > high_ - 30 * b_last_) buf[win_bytes_ - 1] &= (uint8_t)~(1u << j);

  // Large primes, streamed for this window, or in a short range the
  // survivors tested one by one.
  uint64_t last = b_end >= UINT64_MAX / 30 ? UINT64_MAX : 30 * b_end + 29;
  uint64_t root = isqrt64(std::min(last, high_));
  if (tested_) {
    // What is left has no prime factor below 2^20, as strong_probable_prime
    // needs.
    for (size_t b = 0; b < win_bytes_; b++)
      for (int j = 0; j < 8; j++)
        if ((buf[b] >> j & 1) && !strong_probable_prime(30 * (b_win_ + b) + W[j])) buf[b] &= (uint8_t)~(1u << j);
  } else if (root > SMALL_LIMIT) {
    prime_stream inner(SMALL_LIMIT + 1, root);
    uint64_t qs[LARGE_BATCH];
    for (size_t n; (n = inner.next(qs, LARGE_BATCH)) > 0;) cross_large(qs, n);
  }
}

bool prime_stream::next_window() {
  if (started_) {
    if (b_win_ + win_bytes_ - 1 >= b_last_) return false;
    b_win_ += win_bytes_;
  }
  started_ = true;
  win_bytes_ = (size_t)std::min<uint64_t>(max_window_, b_last_ - b_win_ + 1);
  sieve_window();
  word_ = 0;
  memcpy(&bits_, win_.data(), 8);
  return true;
}

size_t prime_stream::next(uint64_t *out, size_t max) {
  size_t count = 0;
  if (done_) return 0;
  static const uint64_t tiny[3] = {2, 3, 5};
  for (; tiny_next_ < 3 && count < max; tiny_next_++)
    if (tiny[tiny_next_] >= low_ && tiny[tiny_next_] <= high_) out[count++] = tiny[tiny_next_];
  if (!started_ && !next_window()) return count;
  size_t words = win_.size() / 8;
  while (count < max) {
    while (bits_ == 0) {
      if (++word_ >= words) {
        if (!next_window()) {
          done_ = true;
          return count;
        }
        words = win_.size() / 8;
      } else {
        memcpy(&bits_, win_.data() + 8 * word_, 8);
      }
    }
    // Little-endian: bit 8c + j of the word is bit j of its byte c.
    int z = __builtin_ctzll(bits_);
    bits_ &= bits_ - 1;
    out[count++] = 30 * (b_win_ + 8 * word_ + (unsigned)(z >> 3)) + W[z & 7];
  }
  return count;
}
