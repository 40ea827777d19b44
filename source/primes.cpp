// Prime generator: a table of the odd primes below sqrt(p_max)+1, served
// directly for small ranges, and a segmented sieve of Eratosthenes over odd
// numbers above it. Every prime of a range that passes the global filter
// goes to the kernel, one call per prime; pending events are processed
// just before the prime they precede, and the progress clock is polled once
// per batch of work.
#include "primes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "events.h"
#include "util.h"

static const uint32_t TABLE_BATCH = 6666;        // table primes between clock polls
static const uint32_t SEGMENT_BITS = 120000;     // odd numbers per segment
static const uint64_t SEGMENT_SPAN = 2 * (uint64_t)SEGMENT_BITS;
static const uint32_t BIT_BATCH = 20000;         // bit positions between clock polls
static const uint32_t STRIKE_BLOCK = 2000;       // table primes taken into use at once

static uint32_t *prime_table = nullptr;
static uint32_t primes_in_prime_table = 0;
static uint64_t *composite_table = nullptr;
static uint32_t primes_used_in_range = 0;
static bitmap_t segment_map = nullptr;           // lives during one prime_sieve call

void init_prime_sieve(uint64_t p_max) {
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
  composite_table = (uint64_t *)xmalloc(std::max<uint32_t>(primes_in_prime_table, 1) * sizeof(uint64_t));
}

void fini_prime_sieve() {
  free(prime_table);
  free(composite_table);
  free(segment_map);
  prime_table = nullptr;
  composite_table = nullptr;
  segment_map = nullptr;
  primes_in_prime_table = 0;
  primes_used_in_range = 0;
}

// The global filter: modulus 0 passes everything, a bitmap passes the
// residues whose bit is set, and without a bitmap (p AND modulus) = 0 keeps
// p = 1 (mod 2^k) for modulus 2^k - 2.
static inline bool passes(uint64_t p, uint32_t modulus, const uint32_t *filter) {
  if (modulus == 0) return true;
  if (filter != nullptr) return test_bit(filter, (uint32_t)(p % modulus));
  return (p & modulus) == 0;
}

static inline void hand_on(uint64_t p, kernel_fun kernel) {
  if (event_happened) process_events(p);  // the only per-prime look at events
  kernel(p);
}

// Take further table primes into use when the segment reaches the square of
// the last one in use; each new prime starts at its least odd multiple at or
// above seg_lo (never the prime itself: segments lie above the table).
static void extend_striking_primes(uint64_t seg_lo, uint64_t g) {
  uint32_t u = primes_used_in_range, n = primes_in_prime_table;
  if (u >= n) return;
  uint32_t c = u == 0 ? STRIKE_BLOCK : u;
  while (c < n && (uint64_t)prime_table[c - 1] * prime_table[c - 1] <= g) c += STRIKE_BLOCK;
  c = std::min(c, n);
  for (uint32_t j = u; j < c; j++) {
    uint64_t q = prime_table[j];
    uint64_t m = q * ((seg_lo - 1) / q + 1);
    if ((m & 1) == 0) m += q;
    composite_table[j] = m;
  }
  primes_used_in_range = c;
}

void prime_sieve(uint64_t low, uint64_t high, kernel_fun kernel, uint32_t modulus, const uint32_t *filter) {
  if (low > high || primes_in_prime_table == 0) return;
  uint64_t s;
  uint32_t last = prime_table[primes_in_prime_table - 1];

  if (last >= low) {
    // Stage A: primes from the table.
    uint32_t i = (uint32_t)(std::lower_bound(prime_table, prime_table + primes_in_prime_table, low) - prime_table);
    while (i < primes_in_prime_table) {
      uint32_t batch_end = std::min(i + TABLE_BATCH, primes_in_prime_table);
      for (; i < batch_end; i++) {
        uint32_t p = prime_table[i];
        if (p > high) return;
        if (passes(p, modulus, filter)) hand_on(p, kernel);
      }
      check_progress();
    }
    s = (uint64_t)last + 1;
  } else {
    s = low & ~(uint64_t)1;
  }

  // Stage B: segments of odd numbers, bit h standing for seg_lo + 2h.
  if (s > high) return;
  segment_map = make_bitmap(SEGMENT_BITS);
  primes_used_in_range = 0;
  uint64_t seg_lo = s + 1;
  uint64_t remaining = high + 1 - s;
  for (;;) {
    uint64_t g = seg_lo + (SEGMENT_SPAN - 1);
    extend_striking_primes(seg_lo, g);
    fill_bits(segment_map, 0, SEGMENT_BITS - 1);
    for (uint32_t j = 0; j < primes_used_in_range; j++) {
      uint64_t q2 = 2 * (uint64_t)prime_table[j];
      uint64_t m = composite_table[j];
      for (; m < g; m += q2) clear_bit(segment_map, (uint32_t)((m - seg_lo) >> 1));
      composite_table[j] = m;
    }

    uint32_t limit = (uint32_t)std::min<uint64_t>(remaining / 2, SEGMENT_BITS);
    uint32_t h = first_bit(segment_map);
    while (h < limit) {
      uint32_t batch_end = std::min(h + BIT_BATCH, limit);
      do {
        uint64_t p = seg_lo + 2 * (uint64_t)h;
        if (passes(p, modulus, filter)) hand_on(p, kernel);
        h = next_bit(segment_map, h + 1);
      } while (h < batch_end);
      check_progress();
    }

    if (high < g) break;
    remaining -= SEGMENT_SPAN;
    seg_lo += SEGMENT_SPAN;
  }
  free(segment_map);
  segment_map = nullptr;
}
