// Bitmaps with an all-ones sentinel word: allocation, searches for the next
// set bit and filling of bit ranges. The sentinel stops every scan, so the
// search loops carry no bound test.
#include "base/bitmap.h"

#include <bit>
#include <cstring>

#include "base/util.h"

bitmap_t make_bitmap(uint32_t size) {
  // ceil(size/32) without the overflow of (size + 31) / 32 near 2^32
  uint32_t words = (size >> 5) + ((size & 31) != 0);
  bitmap_t map = (bitmap_t)xmalloc(((size_t)words + 1) * sizeof(uint32_t));
  memset(map, 0, (size_t)words * sizeof(uint32_t));
  map[words] = UINT32_MAX;
  return map;
}

uint32_t first_bit(const uint32_t *map) {
  uint32_t w = 0;
  while (map[w] == 0)  // the sentinel word ends the scan
    w++;
  return (w << 5) + (uint32_t)std::countr_zero(map[w]);
}

uint32_t next_bit(const uint32_t *map, uint32_t i) {
  uint32_t w = i >> 5;
  uint32_t x = map[w] & (UINT32_MAX << (i & 31));
  if (x != 0)
    return (i & ~UINT32_C(31)) + (uint32_t)std::countr_zero(x);
  do  // the sentinel word ends the scan
    w++;
  while (map[w] == 0);
  return (w << 5) + (uint32_t)std::countr_zero(map[w]);
}

void fill_bits(bitmap_t map, uint32_t a, uint32_t b) {
  uint32_t low = UINT32_MAX << (a & 31);         // bits a%32 .. 31
  uint32_t high = UINT32_MAX >> (31 - (b & 31));  // bits 0 .. b%32
  uint32_t wa = a >> 5, wb = b >> 5;
  if (wa == wb) {
    map[wa] |= low & high;
    return;
  }
  map[wa] |= low;
  for (uint32_t w = wa + 1; w < wb; w++)
    map[w] = UINT32_MAX;
  map[wb] |= high;
}
