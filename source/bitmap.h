// Bit sets with an all-ones sentinel word behind the last word, so that the
// searches for the next set bit need no bound. The owner keeps the size.
#pragma once
#include <cstdint>

typedef uint32_t *bitmap_t;

bitmap_t make_bitmap(uint32_t size);
uint32_t first_bit(const uint32_t *map);
uint32_t next_bit(const uint32_t *map, uint32_t i);
void fill_bits(bitmap_t map, uint32_t a, uint32_t b);

inline bool test_bit(const uint32_t *map, uint32_t i) { return (map[i >> 5] >> (i & 31)) & 1; }
inline void set_bit(bitmap_t map, uint32_t i) { map[i >> 5] |= UINT32_C(1) << (i & 31); }
inline void clear_bit(bitmap_t map, uint32_t i) { map[i >> 5] &= ~(UINT32_C(1) << (i & 31)); }
