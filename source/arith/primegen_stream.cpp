// The streaming prime generator. Byte b of the sieve stands for the eight
// numbers 30b + w, w in W below, bit j for W[j]. A window is a run of bytes;
// it is filled from a repeating pattern that has the multiples of 7, 11, 13,
// 17 and 19 removed already, and ANDed with two more for 23 to 43; then each
// sieving prime q >= 47 clears its multiples q*k, k prime to 30, from
// max(q^2, window start) on. The window is sieved one sub-segment (1 MB, the
// L2 cache) at a time by the primes that keep their place: the small ones
// (below 2^20) each visit every sub-segment, those below 2^15 a 32 KB block
// at a time, the kept larger ones only those in whose bucket they wait. The
// largest, streamed anew for each window, clear the whole window at once
// (they hit it only a few times, or not at all).
#include "arith/primegen_stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "simd/sprp_lanes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the window is read a 64-bit word at a time");

namespace {

constexpr uint8_t W[8] = {1, 7, 11, 13, 17, 19, 23, 29};
constexpr uint8_t DW[8] = {6, 4, 2, 4, 2, 4, 6, 2};  // W[j+1] - W[j], 31 - 29 last
const uint64_t SMALL_LIMIT = 1u << 20;          // sieving primes that visit every sub-segment
const uint64_t KEEP_LIMIT = 1u << 25;           // sieving primes kept with their place, in buckets
const unsigned SUB_SHIFT = 20;                  // a sub-segment: at most 2^SUB_SHIFT bytes
const size_t SUB_BYTES = size_t(1) << 20;       // a window without streamed primes: 3.1e7 numbers
// The primes below DENSE_LIMIT, which hit a block of DENSE_BLOCK bytes at
// least 8 times, clear a sub-segment a block at a time, so that they all
// meet it in the L1 cache (48 KB here) instead of each sweeping the whole
// sub-segment through L2.
const uint64_t DENSE_LIMIT = 1u << 15;
const size_t DENSE_BLOCK = 32u << 10;
// Short ranges are tested rather than sieved by the primes above 2^20 when
// they hold fewer than sqrt(high) / TEST_RATIO numbers.
const uint64_t TEST_RATIO = 128;
// Below it the kept primes alone leave only primes.
const uint64_t PROVEN_BELOW = KEEP_LIMIT * KEEP_LIMIT;
// A stream that may hand out probable primes tests a window rather than
// stream the primes from 2^25 to its root when it holds fewer than
// PROBABLE_RATIO numbers per such prime: streaming one costs about 10 ns,
// and the test about 100 ns for each of the 3% of the numbers the kept
// primes leave (bench/primegen.cpp, `stream` against `exact`). Near 2^62
// that is a window of up to about 3e8 numbers: a short range, or the short
// last window of a longer one.
const double PROBABLE_RATIO = 3.0;
// The first window of a stream that may test: one sub-segment (3.1e7
// numbers), tested wherever the primes above 2^25 would cost more.
const size_t FIRST_WINDOW = SUB_BYTES;
// A range of fewer numbers that may hand out probable primes is sieved by
// the primes below 2^20 alone before the test: the 4% of its numbers they
// leave cost less to test than making the kept primes up to 2^25 (about
// 50 ms) saves: at 2^51, 5e6 numbers take 0.027 s so against 0.080 s with
// the kept primes, 3e7 numbers 0.10 s against 0.085 s (qx_primegen).
const uint64_t PROBABLE_SHORT = 20000000;

bool cheaper_tested(uint64_t numbers, uint64_t root) {
  if (root <= KEEP_LIMIT) return false;
  double r = (double)root, k = (double)KEEP_LIMIT;
  return (double)numbers < PROBABLE_RATIO * (r / std::log(r) - k / std::log(k));
}

// Little-endian: bit 8c + j of a window's word is bit j of its byte c, the
// number 30c + W[j] from the word's first.
constexpr std::array<uint8_t, 64> AT = [] {
  std::array<uint8_t, 64> at{};
  for (int z = 0; z < 64; z++) at[z] = (uint8_t)(30 * (z >> 3) + W[z & 7]);
  return at;
}();

// The wheel index of each residue mod 30 prime to 30 (0xFF for the others),
// and the step from a residue to the next one prime to 30 (0 for those).
struct wheel_tables {
  uint8_t index[30]{};
  uint8_t advance[30]{};
  uint8_t index_after[30]{};  // index[r + advance[r]]
  // For a prime q with q mod 30 = W[rc], and a multiple q*k with k mod 30 =
  // W[i]: the bit mask clearing that multiple and the part of the byte step
  // to the next multiple q*(k + DW[i]) beyond (q/30)*DW[i].
  uint8_t mask[8][8]{};
  uint8_t carry[8][8]{};
  // The same for a kept prime, at 8 rc + i: the mask, the carry, DW[i] and
  // the next index 8 rc + (i + 1) % 8 in bytes 0 to 3 (one load, not four).
  uint32_t step[64]{};
  constexpr wheel_tables() {
    for (int r = 0; r < 30; r++) {
      index[r] = 0xFF;
      advance[r] = 0;
    }
    for (int j = 0; j < 8; j++) index[W[j]] = (uint8_t)j;
    for (int r = 0; r < 30; r++) {
      int d = 0;
      while (index[(r + d) % 30] == 0xFF) d++;
      advance[r] = (uint8_t)d;
      index_after[r] = index[(r + d) % 30];
    }
    for (int rc = 0; rc < 8; rc++)
      for (int i = 0; i < 8; i++) {
        int s = W[rc] * W[i] % 30;
        mask[rc][i] = (uint8_t)~(1u << index[s]);
        carry[rc][i] = (uint8_t)((s + W[rc] * DW[i]) / 30);
        step[8 * rc + i] = mask[rc][i] | (uint32_t)carry[rc][i] << 8 | (uint32_t)DW[i] << 16 |
                           (uint32_t)(8 * rc + ((i + 1) & 7)) << 24;
      }
  }
};

constexpr wheel_tables TABLES{};
constexpr const wheel_tables &tables() { return TABLES; }

// Bytes 0 .. period-1 with the multiples of the primes Q cleared (those
// primes themselves too), period their product; the pattern repeats with
// that period. Made at compile time: read-only data.
template <size_t N>
struct pattern_bytes {
  alignas(64) uint8_t v[N];
  static constexpr size_t size() { return N; }
  const uint8_t *data() const { return v; }
};

template <uint64_t... Q>
constexpr pattern_bytes<(Q * ...)> make_pattern() {
  constexpr uint64_t qs[] = {Q...};
  constexpr size_t count = sizeof...(Q);
  // The byte of each residue r mod q: the bits j with q | 30r + W[j] cleared.
  uint8_t residue_byte[count][64] = {};
  for (size_t i = 0; i < count; i++)
    for (uint64_t r = 0; r < qs[i]; r++) {
      uint8_t x = 0xFF;
      for (int j = 0; j < 8; j++)
        if ((30 * r + W[j]) % qs[i] == 0) x &= (uint8_t)~(1u << j);
      residue_byte[i][r] = x;
    }
  pattern_bytes<(Q * ...)> p{};
  uint64_t r[count] = {};
  // Rows of 4096 bytes: no one loop runs longer than the compilers allow.
  for (size_t row = 0; row < p.size(); row += 4096)
    for (size_t b = row; b < row + 4096 && b < p.size(); b++) {
      uint8_t x = 0xFF;
      for (size_t i = 0; i < count; i++) {
        x &= residue_byte[i][r[i]];
        if (++r[i] == qs[i]) r[i] = 0;
      }
      p.v[b] = x;
    }
  return p;
}

// The window is filled from the first and ANDed with the two others, each
// within the L1 or L2 cache: at 1e15 the primes 23 to 43 so spare some 12%
// of the small primes' crossings (the sum of their 1/q against that of the
// primes from 23 to 2^20), for about a pass over the window each: 4.92
// against 4.83 ns a prime at 1e12, 11.02 against 10.84 at 1e15.
constexpr auto PATTERN = make_pattern<7, 11, 13, 17, 19>();  // 323323 bytes
constexpr auto PATTERN2 = make_pattern<23, 29, 31>();        // 20677 bytes
constexpr auto PATTERN3 = make_pattern<37, 41, 43>();        // 65231 bytes

// Lays the pattern pat over buf[0..n) from the phase of byte b: copied
// (copy) or ANDed with what is there.
template <class Pattern>
void lay_pattern(uint8_t *buf, size_t n, uint64_t b, const Pattern &pat, bool copy) {
  uint64_t phase = b % pat.size();
  for (size_t done = 0; done < n;) {
    size_t m = (size_t)std::min<uint64_t>(pat.size() - phase, n - done);
    const uint8_t *src = pat.data() + phase;
    uint8_t *dst = buf + done;
    if (copy)
      memcpy(dst, src, m);
    else
      for (size_t k = 0; k < m; k++) dst[k] &= src[k];
    done += m;
    phase = 0;
  }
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

// For q > 2^20 and a window start a = 30 * b_win >= q^2, given as a - 1 and
// its double ad: ceil(a/q) and q*ceil(a/q) - a, the distance to the first
// multiple of q, whatever its cofactor. The quotient is estimated in double
// precision: a/q < 2^44, so the estimate is off by at most one either way,
// under any rounding mode, and one correction each way makes it exact.
inline uint64_t ceil_quotient(uint64_t q, uint64_t a1, double ad, uint64_t *dist) {
  // Through int64_t: both conversions are then single instructions.
  uint64_t k = (uint64_t)(int64_t)(ad / (double)(int64_t)q);
  uint64_t r = a1 - k * q;                      // (a - 1) mod q, give or take q
  uint64_t under = (uint64_t)((int64_t)r < 0);  // without branches: the
  k -= under;                                   // corrections go either way
  r += q & (0 - under);                         // at random
  uint64_t over = (uint64_t)(r >= q);
  r -= q & (0 - over);
  *dist = q - 1 - r;
  return k + over + 1;
}

// From there the first multiple with a cofactor prime to 30: a + s with
// s < 7q, so its byte from b_win is s / 30, found without forming the
// multiple (which may pass 2^64 in the last byte; that byte's numbers above
// high are cleared anyway).
inline uint64_t first_offset_large(const wheel_tables &t, uint64_t q, uint64_t k, uint64_t dist, uint8_t *i) {
  unsigned c = (unsigned)(k % 30);
  *i = t.index_after[c];
  return (dist + q * t.advance[c]) / 30;
}

// Whole turns of the wheel of q = 30a + W[rc] from byte off on, while off <
// lim: a turn (8 multiples) moves q bytes on, so the places and masks of
// its multiples, from wheel index j on, are fixed. Returns the byte of the
// first turn not taken, whose wheel index is j again.
inline uint64_t cross_whole_turns(uint8_t *buf, uint64_t off, uint64_t lim, uint64_t a, uint64_t q,
                                  const uint8_t *mask, const uint8_t *carry, unsigned j) {
  if (off >= lim) return off;
  uint64_t at[8];
  uint8_t ms[8];
  uint64_t o = 0;
  for (int n = 0; n < 8; n++) {
    unsigned k = (j + n) & 7;
    at[n] = o;
    ms[n] = mask[k];
    o += a * DW[k] + carry[k];
  }
  for (; off < lim; off += q) {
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
  return off;
}

// Clears the multiples of q = 30a + W[rc] from byte off up to byte end of
// buf; returns the byte and wheel index of the first one at or past end.
inline uint64_t cross(uint8_t *buf, uint64_t end, uint64_t off, uint32_t a, uint8_t rc, uint8_t &i) {
  if (off >= end) return off;
  const wheel_tables &t = tables();
  const uint8_t *mask = t.mask[rc], *carry = t.carry[rc];
  unsigned j = i;
  uint64_t q = 30 * (uint64_t)a + W[rc];
  off = cross_whole_turns(buf, off, end > q ? end - q : 0, a, q, mask, carry, j);
  while (off < end) {
    buf[off] &= mask[j];
    off += (uint64_t)a * DW[j] + carry[j];
    j = (j + 1) & 7;
  }
  i = (uint8_t)j;
  return off;
}

// The same for a prime whose turn of the wheel (q bytes) fits within the
// window many times: whole turns while they start before stop and end
// within the window (the last may reach past stop: the next block takes
// the prime on from there), then, at the window's end only, the last
// multiples one by one. So a block pays no tail of single multiples, and a
// prime whose next turn starts past stop costs one comparison.
template <typename P>  // prime_stream::small_prime
inline void cross_turns(uint8_t *buf, uint64_t stop, uint64_t win, P &p) {
  const wheel_tables &t = tables();
  const uint8_t *mask = t.mask[p.rc], *carry = t.carry[p.rc];
  uint64_t off = p.off, a = p.a;
  unsigned j = p.i;
  uint64_t q = 30 * a + W[p.rc];
  uint64_t lim = std::min(stop, win >= q ? win - q + 1 : 0);  // off < lim: a whole turn fits
  off = cross_whole_turns(buf, off, lim, a, q, mask, carry, j);
  if (stop >= win)
    for (; off < win; j = (j + 1) & 7) {
      buf[off] &= mask[j];
      off += a * DW[j] + carry[j];
    }
  p.off = off;
  p.i = (uint8_t)j;
}

}  // namespace

prime_stream::prime_stream(uint64_t low, uint64_t high, size_t window_bytes, bool may_test, mode m)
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
  // (about a twentieth): below some root/TEST_RATIO numbers the tests cost
  // less.
  // A short range tested may take the base-2 test too, but has no kept
  // primes above 2^20 to leave only primes below 2^50.
  bool probable = m == PROBABLE && root > KEEP_LIMIT;
  uint64_t short_range = probable ? std::max(root / TEST_RATIO, PROBABLE_SHORT) : root / TEST_RATIO;
  tested_ = may_test && root > SMALL_LIMIT && high - low < short_range;
  probable_ = probable && !tested_;
  if (probable) proven_below_ = tested_ ? SMALL_LIMIT * SMALL_LIMIT : PROVEN_BELOW;
  size_t want = SUB_BYTES;
  if (root > SMALL_LIMIT && !tested_)
    want = window_bytes ? std::max<size_t>(window_bytes, 8) : root > KEEP_LIMIT ? LARGE_WINDOW : SUB_BYTES;
  // Sub-segments of a power of two bytes, and windows of whole sub-segments.
  seg_shift_ = 3;
  while (seg_shift_ < SUB_SHIFT && (size_t(2) << seg_shift_) <= want) seg_shift_++;
  max_window_ = want >> seg_shift_ << seg_shift_;
  max_window_ = (size_t)std::min<uint64_t>(max_window_, b_last_ - b_first_ + 1);

  // The sieving primes from 47 up to min(root, 2^20), by a plain sieve.
  uint64_t lim = std::min(root, SMALL_LIMIT);
  if (lim >= 23) {
    std::vector<uint8_t> comp(lim + 1, 0);
    for (uint64_t d = 2; d * d <= lim; d++)
      if (!comp[d])
        for (uint64_t e = d * d; e <= lim; e += d) comp[e] = 1;
    const wheel_tables &t = tables();
    for (uint64_t q = 47; q <= lim; q += 2) {
      if (comp[q] || q % 3 == 0 || q % 5 == 0) continue;
      small_prime s;
      s.a = (uint32_t)(q / 30);
      s.rc = t.index[q % 30];
      if (!first_multiple(q, b_win_, &s.off, &s.i)) s.off = UINT64_MAX;
      small_.push_back(s);
      if (q < DENSE_LIMIT) dense_ = small_.size();
    }
  }

  // The kept primes above 2^20, up to 2^25 (fewer with small sub-segments,
  // whose buckets would be many), and the streamed ones above them.
  large_from_ = lim + 1;
  if (tested_ || root <= SMALL_LIMIT) return;
  uint64_t keep = std::min(std::min(root, KEEP_LIMIT), std::max(SMALL_LIMIT, (uint64_t)1 << (seg_shift_ + 12)));
  large_from_ = keep + 1;
  if (keep <= SMALL_LIMIT) return;
  medium_src_.reset(new prime_stream(SMALL_LIMIT + 1, keep));
  medium_buf_.resize(1024);
  // A kept prime's next multiple is at most 6 (keep / 30) + 6 bytes on, and
  // one just added lies at most that far past the window's end.
  size_t ring = ((keep / 5 + 6) >> seg_shift_) + (max_window_ >> seg_shift_) + 4, h = 1;
  while (h < ring) h <<= 1;
  buckets_.assign(h, nullptr);
}

// A block for the bucket whose list starts at head (full or none yet),
// taken from the recycled ones where it can be, put at the list's front.
prime_stream::bucket_block *prime_stream::new_block(bucket_block *head) {
  bucket_block *b = free_;
  if (b != nullptr) {
    free_ = b->next;
  } else {
    blocks_.emplace_back(new bucket_block());
    b = blocks_.back().get();
  }
  b->n = 0;
  b->next = head;
  return b;
}

// Puts a kept prime (the low half of its entry) into the bucket of byte
// (from b_first_) of its next multiple.
inline void prime_stream::push_medium(uint64_t byte, uint32_t prime) {
  bucket_block *&head = buckets_[(byte >> seg_shift_) & (buckets_.size() - 1)];
  if (head == nullptr || head->n == BLOCK_ENTRIES) head = new_block(head);
  head->e[head->n++] = prime | (byte & ((uint64_t(1) << seg_shift_) - 1)) << 32;
}

// The kept primes whose square the window reaches join the buckets.
void prime_stream::add_medium() {
  uint64_t b_end = b_win_ + win_bytes_ - 1;
  uint64_t last = b_end >= UINT64_MAX / 30 ? UINT64_MAX : 30 * b_end + 29;
  const wheel_tables &t = tables();
  while (medium_src_) {
    if (medium_at_ == medium_len_) {
      medium_len_ = medium_src_->next(medium_buf_.data(), medium_buf_.size());
      medium_at_ = 0;
      if (medium_len_ == 0) {
        medium_src_.reset();
        break;
      }
    }
    uint64_t q = medium_buf_[medium_at_];
    if (q * q > last) break;
    medium_at_++;
    uint64_t off;
    uint8_t i;
    if (first_multiple(q, b_win_, &off, &i))
      push_medium(b_win_ - b_first_ + off, (uint32_t)(q / 30) | (uint32_t)(8 * t.index[q % 30] + i) << 26);
  }
}

// The kept primes waiting for sub-segment seg (from b_first_), whose bytes
// are buf[0..end), clear their multiples there and move on to the bucket of
// the next one. Each entry clears one multiple a pass and goes to the
// bucket of its next one, which may be this one's again: a pass then takes
// what the last one left here, until none is left. A loop over each prime's
// multiples in the sub-segment would stop after a count of them that varies
// at random from 0 to 15 (at 1e15, 1 on average): a mispredicted branch for
// nearly every entry, which the passes spare. An entry costs some 3 ns,
// most of it the instructions: hence one word an entry, one table load,
// and no test of the byte but in the range's last, shorter, sub-segment.
void prime_stream::cross_bucket(uint64_t seg, uint8_t *buf, size_t end) {
  if (end < (size_t(1) << seg_shift_)) return cross_passes<true>(seg, buf, end);
  cross_passes<false>(seg, buf, end);
}

// The passes; in the range's last sub-segment (LAST), shorter, the entries
// whose multiple lies past its end stay in its bucket, never to be taken
// again, and the passes end when one clears nothing.
template <bool LAST>
void prime_stream::cross_passes(uint64_t seg, uint8_t *buf, size_t end) {
  // The members in locals: the stores to the window could alias them.
  const unsigned shift = seg_shift_;
  const uint64_t base = seg << shift, pos_mask = (uint64_t(1) << shift) - 1;
  bucket_block **ring = buckets_.data();
  const size_t ring_mask = buckets_.size() - 1;
  bucket_block *&slot = ring[seg & ring_mask];
  const uint32_t *step = tables().step;
  while (slot != nullptr) {
    bucket_block *b = slot;
    slot = nullptr;
    bool hit = false;
    while (b != nullptr) {
      const size_t n = b->n;
      const bucket_entry *e = b->e;
      for (size_t k = 0; k < n; k++) {
        // The window byte of the entry 16 on, fetched ahead: a byte of
        // the 1 MB sub-segment, in L2 at best. 11.6 ns a prime at 1e15
        // against 13.2 without.
        if (!LAST) __builtin_prefetch(buf + (e[k + READ_AHEAD] >> 32 & pos_mask), 1);
        bucket_entry x = e[k];
        uint32_t lo = (uint32_t)x, st = step[lo >> 26], wi = lo >> 26;
        uint64_t a = lo & ((1u << 26) - 1), off = x >> 32;
        if (!LAST || off < end) {
          buf[off] &= (uint8_t)st;
          off += a * (st >> 16 & 0xFF) + (st >> 8 & 0xFF);
          wi = st >> 24;
          hit = true;
        }
        uint64_t byte = base + off;
        bucket_block *&head = ring[(byte >> shift) & ring_mask];
        if (head == nullptr || head->n == BLOCK_ENTRIES) head = new_block(head);
        head->e[head->n++] = (a | (uint64_t)wi << 26) | (byte & pos_mask) << 32;
      }
      bucket_block *next = b->next;
      b->next = free_;
      free_ = b;
      b = next;
    }
    if (LAST && !hit) break;
  }
}

// The large primes of one batch: first multiples of all, the window bytes
// they hit fetched ahead and the hits listed without branches, then the
// crossing. Most miss the window or hit it once or twice, each time in a
// byte far from the last, so the fetches overlap instead of waiting one by
// one.
void prime_stream::cross_large(const uint64_t *qs, size_t n) {
  const wheel_tables &t = tables();
  uint64_t quot[LARGE_BATCH], dist[LARGE_BATCH], offs[LARGE_BATCH];
  uint32_t cand[LARGE_BATCH];
  uint8_t idx[LARGE_BATCH];
  uint8_t *buf = win_.data();
  uint64_t a = 30 * b_win_, a1 = a - 1, span = 30 * (uint64_t)win_bytes_;
  double ad = (double)a1;
  // Those whose first multiple, whatever its cofactor, lies in the window.
  size_t cands = 0, k = 0;
  if (n > 0 && qs[n - 1] * qs[n - 1] <= a)  // all of them: the common case
    for (; k < n; k++) {
      quot[k] = ceil_quotient(qs[k], a1, ad, &dist[k]);
      cand[cands] = (uint32_t)k;
      cands += dist[k] < span;
    }
  for (; k < n; k++) {
    uint64_t q = qs[k];
    offs[k] = UINT64_MAX;
    if (q * q <= a) {
      quot[k] = ceil_quotient(q, a1, ad, &dist[k]);
      offs[k] = first_offset_large(t, q, quot[k], dist[k], &idx[k]);
    } else if (!first_multiple(q, b_win_, &offs[k], &idx[k])) {
      continue;
    }
    cand[cands++] = (uint32_t)k;
  }
  // Of those, the ones whose multiple prime to 30 lies there too.
  size_t hits = 0;
  for (size_t c = 0; c < cands; c++) {
    k = cand[c];
    uint64_t q = qs[k];
    if (q * q <= a) offs[k] = first_offset_large(t, q, quot[k], dist[k], &idx[k]);
    __builtin_prefetch(buf + std::min<uint64_t>(offs[k], win_bytes_ - 1), 1);
    cand[hits] = (uint32_t)k;
    hits += offs[k] < win_bytes_;
  }
  // Then one multiple of each in turn, fetching its next ahead, so that the
  // primes below the window's width, which hit it several times, overlap
  // their fetches too.
  while (hits > 0) {
    size_t left = 0;
    for (size_t h = 0; h < hits; h++) {
      k = cand[h];
      uint64_t q = qs[k];
      unsigned rc = t.index[q % 30], i = idx[k];
      buf[offs[k]] &= t.mask[rc][i];
      offs[k] += (q / 30) * DW[i] + t.carry[rc][i];
      idx[k] = (uint8_t)((i + 1) & 7);
      __builtin_prefetch(buf + std::min<uint64_t>(offs[k], win_bytes_ - 1), 1);
      cand[left] = (uint32_t)k;
      left += offs[k] < win_bytes_;
    }
    hits = left;
  }
}

void prime_stream::sieve_window() {
  win_.assign((win_bytes_ + 7) / 8 * 8, 0);
  uint8_t *buf = win_.data();
  lay_pattern(buf, win_bytes_, b_win_, PATTERN, true);
  lay_pattern(buf, win_bytes_, b_win_, PATTERN2, false);
  lay_pattern(buf, win_bytes_, b_win_, PATTERN3, false);
  // The patterns' own primes: 7 to 29 in byte 0 (1 is not prime), 31, 37,
  // 41 and 43 in byte 1.
  if (b_win_ == 0) buf[0] = 0xFE;
  if (b_win_ <= 1 && b_win_ + win_bytes_ > 1) buf[1 - b_win_] |= 0x0F;

  // The primes that keep their place, a sub-segment at a time.
  if (!buckets_.empty()) add_medium();
  size_t sub = size_t(1) << seg_shift_;
  uint64_t seg = (b_win_ - b_first_) >> seg_shift_;
  const size_t dense = dense_;
  for (size_t s = 0; s < win_bytes_; s += sub, seg++) {
    size_t e = std::min(win_bytes_, s + sub);
    for (size_t bs = s; bs < e; bs += DENSE_BLOCK) {
      size_t be = std::min(e, bs + DENSE_BLOCK);
      for (size_t k = 0; k < dense; k++) cross_turns(buf, be, win_bytes_, small_[k]);
    }
    for (size_t k = dense; k < small_.size(); k++) {
      small_prime &p = small_[k];
      if (p.off < e) p.off = cross(buf, e, p.off, p.a, p.rc, p.i);
    }
    if (!buckets_.empty()) cross_bucket(seg, buf + s, e - s);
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
  if (probable_ && last >= PROVEN_BELOW && cheaper_tested(30 * (uint64_t)win_bytes_, root)) {
    test_window(buf);
  } else if (tested_ && proven_below_ != UINT64_MAX) {
    test_window(buf);
  } else if (tested_) {
    // What is left has no prime factor below 2^20, as strong_probable_prime
    // needs.
    for (size_t b = 0; b < win_bytes_; b++)
      for (int j = 0; j < 8; j++)
        if ((buf[b] >> j & 1) && !strong_probable_prime(30 * (b_win_ + b) + W[j])) buf[b] &= (uint8_t)~(1u << j);
  } else if (root >= large_from_) {
    prime_stream inner(large_from_, root);
    uint64_t qs[LARGE_BATCH];
    for (size_t n; (n = inner.next(qs, LARGE_BATCH)) > 0;) cross_large(qs, n);
  }
}

// What the sieving primes leave of the window from proven_below_ on, tested
// in batches: those that fail are cleared.
void prime_stream::test_window(uint8_t *buf) {
  const sprp2_fn test = sprp2_chosen();
  uint64_t n[TEST_BATCH];
  uint32_t at[TEST_BATCH];
  uint8_t pass[TEST_BATCH];
  size_t k = 0;
  auto flush = [&] {
    test(n, k, pass);
    for (size_t i = 0; i < k; i++)
      if (!pass[i]) buf[at[i] >> 3] &= (uint8_t)~(1u << (at[i] & 7));
    k = 0;
  };
  size_t words = (win_bytes_ + 7) / 8;
  for (size_t w = 0; w < words; w++) {
    uint64_t bits, base = 30 * (b_win_ + 8 * w);
    memcpy(&bits, buf + 8 * w, 8);
    for (; bits != 0; bits &= bits - 1) {
      unsigned z = (unsigned)__builtin_ctzll(bits);
      uint64_t v = base + AT[z];
      if (v < proven_below_) continue;
      n[k] = v;
      at[k] = (uint32_t)(64 * w + z);
      if (++k == TEST_BATCH) flush();
    }
  }
  if (k > 0) flush();
}

uint64_t prime_stream::proven_below() const { return proven_below_; }

bool prime_stream::next_window() {
  if (started_) {
    if (b_win_ + win_bytes_ - 1 >= b_last_) return false;
    b_win_ += win_bytes_;
  }
  // A stream that may test starts a long range with a short window that
  // it tests, so that its first primes come without the making of the
  // sieving primes up to the root (about 1 s at 2^62).
  size_t want = !started_ && probable_ ? std::min(max_window_, FIRST_WINDOW) : max_window_;
  started_ = true;
  win_bytes_ = (size_t)std::min<uint64_t>(want, b_last_ - b_win_ + 1);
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
  // In locals: the stores to out could alias the members.
  size_t words = win_.size() / 8, word = word_;
  uint64_t bits = bits_, base = 30 * (b_win_ + 8 * word);
  while (count < max) {
    while (bits == 0) {
      if (++word >= words) {
        if (!next_window()) {
          done_ = true;
          return count;
        }
        words = win_.size() / 8;
        word = 0;
        bits = bits_;
      } else {
        memcpy(&bits, win_.data() + 8 * word, 8);
      }
      base = 30 * (b_win_ + 8 * word);
    }
    out[count++] = base + AT[__builtin_ctzll(bits)];
    bits &= bits - 1;
  }
  word_ = word;
  bits_ = bits;
  return count;
}
