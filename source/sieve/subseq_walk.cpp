// The walk over the remaining terms of the subsequence table in increasing
// n (on equal n the lower entry first), as the sieve-file writers use it.
#include "sieve/subseq_walk.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "sieve/sequences.h"
#include "sieve/subseq.h"

// The walk reads the bitmaps word by word. Word w of every entry holds the
// m values m_low + 32*w .. m_low + 32*w + 31, and since every d lies below
// Q, all exponents of word w (of any entry) lie below those of word w + 1.
// Within a word, n = Q*m + d increases with the bit and, on equal bit, with
// d; equal n means equal bit and equal d, where the lower entry comes first.
// So the walk visits, per word, the bits in increasing order and on each
// bit the entries ordered by (d, index): increasing n, and on equal n the
// lower entry first.

// The words of one entry the walk may read, and which bits of the last of
// them hold terms: those with m <= m_high and Q*m + d <= n_max (a bit past
// either bound ends the entry's exponents).
struct walk_span {
  uint32_t words;      // words 0 .. words - 1; 0 when the entry has no term to give
  uint32_t last_mask;  // the bits of word words - 1 within bounds
};

static walk_span entry_span(const sieve_table &t, const subseq_entry &e) {
  walk_span span = {0, 0};
  if (t.n_max < e.d) return span;
  uint64_t top = std::min<uint64_t>(t.m_high, (uint64_t)(t.n_max - e.d) / t.subseq_Q);
  if (top < t.m_low) return span;
  uint64_t last = top - t.m_low;  // the last bit index within bounds
  span.words = (uint32_t)(last >> 5) + 1;
  span.last_mask = UINT32_MAX >> (31 - (last & 31));
  return span;
}

// One entry: its set bits in increasing order.
static uint32_t walk_entry(const sieve_table &t, uint32_t i, term_fun fun, void *context) {
  const subseq_entry &e = t.SUBSEQ[i];
  walk_span span = entry_span(t, e);
  if (span.words == 0) return 0;
  const seq_entry &s = t.SEQ[e.seq];
  const uint32_t *map = e.bitmap;
  uint32_t Q = t.subseq_Q, calls = 0;
  for (uint32_t w = 0; w < span.words; w++) {
    uint32_t x = map[w];
    if (w + 1 == span.words) x &= span.last_mask;
    if (x == 0) continue;
    uint32_t n0 = Q * (t.m_low + (w << 5)) + e.d;  // the exponent of bit 0 of the word
    do {
      fun(context, s.k, s.c, n0 + Q * (uint32_t)std::countr_zero(x));
      calls++;
      x &= x - 1;
    } while (x != 0);
  }
  return calls;
}

// An entry of the walk: its k, c, d, bitmap and span side by side.
struct walk_item {
  const uint32_t *map;
  uint64_t k;
  int64_t c;
  uint32_t d;
  walk_span span;
};

// Per entry its place in the order, its item and a bit in each of the 32
// rows of hits (a word per 32 entries).
uint64_t terms_walk_bytes(uint32_t count) {
  return (uint64_t)count * (sizeof(uint64_t) + sizeof(walk_item)) + ((uint64_t)count + 31) / 32 * 32 * sizeof(uint32_t);
}

// The 32 bits of x at the even bits of a u64.
static inline uint64_t spread_bits(uint32_t x) {
  uint64_t v = x;
  v = (v | v << 16) & UINT64_C(0x0000FFFF0000FFFF);
  v = (v | v << 8) & UINT64_C(0x00FF00FF00FF00FF);
  v = (v | v << 4) & UINT64_C(0x0F0F0F0F0F0F0F0F);
  v = (v | v << 2) & UINT64_C(0x3333333333333333);
  v = (v | v << 1) & UINT64_C(0x5555555555555555);
  return v;
}

static const uint32_t SMALL_WALK = 8;  // up to this many entries, the walk tests each entry's bit

uint32_t subseqs_for_each_term(const sieve_table &t, uint32_t first, uint32_t count, term_fun fun, void *context) {
  if (count == 0) return 0;
  if (count == 1) return walk_entry(t, first, fun, context);

  // The entries with a term to give, in the order of (d, index): position p
  // of the walk.
  std::vector<uint64_t> order;
  order.reserve(count);
  uint32_t words = 0;
  for (uint32_t j = 0; j < count; j++) {
    walk_span span = entry_span(t, t.SUBSEQ[first + j]);
    if (span.words == 0) continue;
    order.push_back((uint64_t)t.SUBSEQ[first + j].d << 32 | j);
    words = std::max(words, span.words);
  }
  std::sort(order.begin(), order.end());
  uint32_t live = (uint32_t)order.size();
  if (live == 0) return 0;
  std::vector<walk_item> item(live);
  for (uint32_t p = 0; p < live; p++) {
    const subseq_entry &e = t.SUBSEQ[first + (uint32_t)order[p]];
    item[p] = {e.bitmap, t.SEQ[e.seq].k, t.SEQ[e.seq].c, e.d, entry_span(t, e)};
  }

  uint32_t Q = t.subseq_Q, calls = 0;
  if (live == 2) {
    // Two entries (the two halves of a sequence split by 2): the bits of
    // their words interleaved, bit 2b + p of position p's bit b, taken in
    // increasing order without a guess at which entry has the next term.
    const walk_item &a = item[0], &b = item[1];
    for (uint32_t w = 0; w < words; w++) {
      uint32_t xa = w < a.span.words ? a.map[w] : 0, xb = w < b.span.words ? b.map[w] : 0;
      if (w + 1 == a.span.words) xa &= a.span.last_mask;
      if (w + 1 == b.span.words) xb &= b.span.last_mask;
      uint64_t z = spread_bits(xa) | spread_bits(xb) << 1;
      uint32_t m0 = t.m_low + (w << 5);
      while (z != 0) {
        uint32_t i = (uint32_t)std::countr_zero(z);
        z &= z - 1;
        const walk_item &it = item[i & 1];
        fun(context, it.k, it.c, Q * (m0 + (i >> 1)) + it.d);
        calls++;
      }
    }
    return calls;
  }
  if (live <= SMALL_WALK) {
    // Few entries (the subsequences of one sequence): each bit of the words'
    // union is looked up in each entry's word, in the order of the walk;
    // the columns below cost a store and a load a term (about half the
    // writing of a new sieve with Q = 2).
    uint32_t x[SMALL_WALK];
    for (uint32_t w = 0; w < words; w++) {
      uint32_t any = 0;
      for (uint32_t p = 0; p < live; p++) {
        const walk_item &it = item[p];
        uint32_t v = w < it.span.words ? it.map[w] : 0;
        if (w + 1 == it.span.words) v &= it.span.last_mask;
        x[p] = v;
        any |= v;
      }
      uint32_t m0 = t.m_low + (w << 5);
      while (any != 0) {
        uint32_t b = (uint32_t)std::countr_zero(any);
        any &= any - 1;
        uint32_t n0 = Q * (m0 + b);
        for (uint32_t p = 0; p < live; p++)
          if (x[p] >> b & 1) {
            fun(context, item[p].k, item[p].c, n0 + item[p].d);
            calls++;
          }
      }
    }
    return calls;
  }

  // hit[b*blocks + p/32] bit p%32: position p has bit b set in the current
  // word. Filled entry by entry, read bit by bit, and left clear again.
  uint32_t blocks = (live + 31) >> 5;
  std::vector<uint32_t> hit((size_t)32 * blocks, 0);
  for (uint32_t w = 0; w < words; w++) {
    uint32_t any = 0;
    for (uint32_t p = 0; p < live; p++) {
      const walk_item &it = item[p];
      if (w >= it.span.words) continue;
      uint32_t x = it.map[w];
      if (w + 1 == it.span.words) x &= it.span.last_mask;
      any |= x;
      uint32_t *column = hit.data() + (p >> 5);
      uint32_t mark = UINT32_C(1) << (p & 31);
      while (x != 0) {
        column[(size_t)std::countr_zero(x) * blocks] |= mark;
        x &= x - 1;
      }
    }
    uint32_t m0 = t.m_low + (w << 5);
    while (any != 0) {
      uint32_t b = (uint32_t)std::countr_zero(any);
      any &= any - 1;
      uint32_t n0 = Q * (m0 + b);
      uint32_t *row = hit.data() + (size_t)b * blocks;
      for (uint32_t blk = 0; blk < blocks; blk++) {
        uint32_t y = row[blk];
        if (y == 0) continue;
        row[blk] = 0;
        do {
          const walk_item &it = item[(blk << 5) + (uint32_t)std::countr_zero(y)];
          fun(context, it.k, it.c, n0 + it.d);
          calls++;
          y &= y - 1;
        } while (y != 0);
      }
    }
  }
  return calls;
}

uint32_t for_each_term(const sieve_table &t, term_fun fun, void *context) { return subseqs_for_each_term(t, 0, t.subseq_count, fun, context); }

// The entries of a sequence lie side by side, and in the order of their
// sequences (the builders go sequence by sequence, the removal of emptied
// entries keeps the order): a search by halves finds them.
uint32_t seq_for_each_term(const sieve_table &t, uint32_t s, term_fun fun, void *context) {
  const subseq_entry *begin = t.SUBSEQ, *end = t.SUBSEQ + t.subseq_count;
  auto below = [](const subseq_entry &e, uint32_t seq) { return e.seq < seq; };
  const subseq_entry *first = std::lower_bound(begin, end, s, below);
  const subseq_entry *last = first;
  while (last != end && last->seq == s) last++;
  return subseqs_for_each_term(t, (uint32_t)(first - begin), (uint32_t)(last - first), fun, context);
}
