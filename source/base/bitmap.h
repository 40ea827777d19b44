// Bit sets of the sieve: the candidate terms of a subsequence, the odd
// numbers of a prime-generator segment and the residues of the global prime
// filter. A bitmap of s bits has W = ceil(s/32) words for bits 0..s-1 and one
// all-ones sentinel word behind them, so the searches for the next set bit
// need no bound and always stop. The owner keeps the size beside the pointer
// and releases the bitmap with free().
//
// Bit i lives in word i/32 at position i%32 (position 0 least significant).
// The spare bits s..32*W-1 stay clear, so a search that finds nothing below s
// returns 32*W, a value of at least s.
//
// Sizes must stay at most 2^32 - 32: above that 32*W reaches 2^32 and the
// "nothing found" result 32*W wraps to 0. The subsequence builder refuses
// ranges that would need such a bitmap.
//
// Preconditions (not checked, these calls sit in hot loops): next_bit is
// never given a start index beyond the first sentinel bit 32*W; fill_bits is
// given a <= b < s.
#pragma once
#include <cstdint>

typedef uint32_t *bitmap_t;

// A fresh bitmap of size bits with no bit set (allocated through xmalloc).
bitmap_t make_bitmap(uint32_t size);
// The lowest set bit, or 32*W when none is set below the sentinel.
uint32_t first_bit(const uint32_t *map);
// The lowest set bit at index i or above (i itself counts), or 32*W when
// none; i itself when i already lies in the sentinel word.
uint32_t next_bit(const uint32_t *map, uint32_t i);
// Sets bits a..b inclusive; all other bits keep their value.
void fill_bits(bitmap_t map, uint32_t a, uint32_t b);

inline bool test_bit(const uint32_t *map, uint32_t i) { return (map[i >> 5] >> (i & 31)) & 1; }
inline void set_bit(bitmap_t map, uint32_t i) { map[i >> 5] |= UINT32_C(1) << (i & 31); }
inline void clear_bit(bitmap_t map, uint32_t i) { map[i >> 5] &= ~(UINT32_C(1) << (i & 31)); }
