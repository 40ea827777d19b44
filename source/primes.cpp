// Prime generator: a table of the odd primes below sqrt(p_max)+1, served
// directly for small ranges, and a segmented sieve of Eratosthenes over odd
// numbers above it. A walk hands out the primes of its range that pass the
// global filter in batches; it keeps its own segment and striking state, so
// it reads nothing shared but the table.
#include "primes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util.h"

static const uint32_t SEGMENT_BITS = 120000;     // odd numbers per segment
static const uint64_t SEGMENT_SPAN = 2 * (uint64_t)SEGMENT_BITS;
static const uint32_t STRIKE_BLOCK = 2000;       // table primes taken into use at once

static uint32_t *prime_table = nullptr;
static uint32_t primes_in_prime_table = 0;

void init_prime_sieve(uint64_t p_max) {
  fini_prime_sieve();
  uint64_t x = std::max<uint64_t>(p_max, 10);
  uint64_t L = (uint64_t)(sqrt((double)x) + 1.0);
  uint32_t M = (uint32_t)(sqrt((double)L) + 1.0);

  // Odd primes below M by trial division; 1.088375*M/ln M + 168 bounds their count.
  uint32_t small_cap = (uint32_t)(1.088375 * M / log((double)M) + 168);
  uint32_t *small = (uint32_t *)xmalloc(small_cap * sizeof(uint32_t));
  uint32_t small_count = 0;
  small[small_count++] = 3;
  for (uint32_t k = 5; k < M && small_count < small_cap; k += 2) {
    for (uint32_t i = 0; i < small_count; i++) {
      uint32_t d = small[i];
      if ((uint64_t)d * d > k) {
        small[small_count++] = k;
        break;
      }
      if (k % d == 0) break;
    }
  }

  // Bit i stands for 2i+1; bit 0 (the number 1) stays clear.
  uint32_t half = (uint32_t)(L / 2);
  bitmap_t odd = make_bitmap(half);
  fill_bits(odd, 1, half - 1);
  for (uint32_t i = 0; i < small_count; i++) {
    uint64_t d = small[i];
    for (uint64_t e = 3 * d; e < L; e += 2 * d) clear_bit(odd, (uint32_t)((e - 1) / 2));
  }
  free(small);

  // The table is sized by counting, so it holds every prime below L exactly.
  uint32_t count = 0;
  for (uint32_t i = first_bit(odd); i < half; i = next_bit(odd, i + 1)) count++;
  prime_table = (uint32_t *)xmalloc(std::max<uint32_t>(count, 1) * sizeof(uint32_t));
  primes_in_prime_table = 0;
  for (uint32_t i = first_bit(odd); i < half; i = next_bit(odd, i + 1))
    prime_table[primes_in_prime_table++] = 2 * i + 1;
  free(odd);
}

void fini_prime_sieve() {
  free(prime_table);
  prime_table = nullptr;
  primes_in_prime_table = 0;
}

prime_walk::prime_walk(uint64_t low, uint64_t high, uint32_t modulus, const uint32_t *filter)
    : high_(high), modulus_(modulus), filter_(filter), stage_(2), table_i_(0), seg_lo_(0), remaining_(0), h_(0),
      limit_(0), segment_map_(nullptr), composite_(nullptr), striking_(0) {
  if (low > high || primes_in_prime_table == 0) return;
  uint32_t last = prime_table[primes_in_prime_table - 1];
  uint64_t s;
  if (last >= low) {
    stage_ = 0;
    table_i_ = (uint32_t)(std::lower_bound(prime_table, prime_table + primes_in_prime_table, low) - prime_table);
    s = (uint64_t)last + 1;
  } else {
    stage_ = 1;
    s = low & ~(uint64_t)1;
  }
  if (s > high) {
    if (stage_ == 1) stage_ = 2;
    return;
  }
  // Segments of odd numbers, bit h standing for seg_lo + 2h.
  seg_lo_ = s + 1;
  remaining_ = high + 1 - s;
  segment_map_ = make_bitmap(SEGMENT_BITS);
  composite_ = (uint64_t *)xmalloc(std::max<uint32_t>(primes_in_prime_table, 1) * sizeof(uint64_t));
  if (stage_ == 1) sieve_segment();
}

prime_walk::~prime_walk() {
  free(segment_map_);
  free(composite_);
}

// The global filter: modulus 0 passes everything, a bitmap passes the
// residues whose bit is set, and without a bitmap (p AND modulus) = 0 keeps
// p = 1 (mod 2^k) for modulus 2^k - 2.
inline bool prime_walk::passes(uint64_t p) const {
  if (modulus_ == 0) return true;
  if (filter_ != nullptr) return test_bit(filter_, (uint32_t)(p % modulus_));
  return (p & modulus_) == 0;
}

// Take further table primes into use when the segment reaches the square of
// the last one in use; each new prime starts at its least odd multiple at or
// above seg_lo (never the prime itself: segments lie above the table).
void prime_walk::extend_striking_primes(uint64_t g) {
  uint32_t u = striking_, n = primes_in_prime_table;
  if (u >= n) return;
  uint32_t c = u == 0 ? STRIKE_BLOCK : u;
  while (c < n && (uint64_t)prime_table[c - 1] * prime_table[c - 1] <= g) c += STRIKE_BLOCK;
  c = std::min(c, n);
  for (uint32_t j = u; j < c; j++) {
    uint64_t q = prime_table[j];
    uint64_t m = q * ((seg_lo_ - 1) / q + 1);
    if ((m & 1) == 0) m += q;
    composite_[j] = m;
  }
  striking_ = c;
}

void prime_walk::sieve_segment() {
  uint64_t g = seg_lo_ + (SEGMENT_SPAN - 1);
  extend_striking_primes(g);
  fill_bits(segment_map_, 0, SEGMENT_BITS - 1);
  for (uint32_t j = 0; j < striking_; j++) {
    uint64_t q2 = 2 * (uint64_t)prime_table[j];
    uint64_t m = composite_[j];
    for (; m < g; m += q2) clear_bit(segment_map_, (uint32_t)((m - seg_lo_) >> 1));
    composite_[j] = m;
  }
  limit_ = (uint32_t)std::min<uint64_t>(remaining_ / 2, SEGMENT_BITS);
  h_ = first_bit(segment_map_);
}

uint32_t prime_walk::next(uint64_t *out, uint32_t max) {
  uint32_t n = 0;
  while (n < max) {
    if (stage_ == 0) {
      if (table_i_ >= primes_in_prime_table) {
        stage_ = segment_map_ != nullptr ? 1 : 2;
        if (stage_ == 1) sieve_segment();
        continue;
      }
      uint32_t p = prime_table[table_i_];
      if (p > high_) {
        stage_ = 2;
        continue;
      }
      table_i_++;
      if (passes(p)) out[n++] = p;
    } else if (stage_ == 1) {
      if (h_ >= limit_) {
        uint64_t g = seg_lo_ + (SEGMENT_SPAN - 1);
        if (high_ < g) {
          stage_ = 2;
          continue;
        }
        remaining_ -= SEGMENT_SPAN;
        seg_lo_ += SEGMENT_SPAN;
        sieve_segment();
        break;  // one segment per call at most
      }
      uint64_t p = seg_lo_ + 2 * (uint64_t)h_;
      h_ = next_bit(segment_map_, h_ + 1);
      if (passes(p)) out[n++] = p;
    } else {
      break;
    }
  }
  return n;
}

uint64_t prime_walk::position() const {
  if (stage_ == 0) return table_i_ < primes_in_prime_table ? prime_table[table_i_] : seg_lo_;
  if (stage_ == 1) return h_ < limit_ ? seg_lo_ + 2 * (uint64_t)h_ : seg_lo_ + 2 * (uint64_t)limit_;
  return high_ + 1;
}

void prime_sieve(uint64_t low, uint64_t high, void (*fn)(uint64_t p), uint32_t modulus, const uint32_t *filter) {
  prime_walk walk(low, high, modulus, filter);
  uint64_t batch[1024];
  while (!walk.done()) {
    uint32_t n = walk.next(batch, 1024);
    for (uint32_t i = 0; i < n; i++) fn(batch[i]);
  }
}
