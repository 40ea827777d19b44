// Bitmaps: the sentinel word, the searches and range filling, checked on the
// boundary sizes and against a plain vector<bool> on random operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/bitmap.h"

namespace {

uint32_t words_for(uint32_t s) { return s / 32 + (s % 32 != 0); }

// Owns a bitmap of a given size for one test.
struct owned_map {
  uint32_t size;
  bitmap_t map;
  explicit owned_map(uint32_t s) : size(s), map(make_bitmap(s)) {}
  ~owned_map() { free(map); }
  owned_map(const owned_map &) = delete;
  owned_map &operator=(const owned_map &) = delete;
};

std::vector<uint32_t> iterate(const uint32_t *map, uint32_t s, uint32_t *end) {
  std::vector<uint32_t> seen;
  uint32_t i = first_bit(map);
  while (i < s) {
    seen.push_back(i);
    i = next_bit(map, i + 1);
  }
  *end = i;
  return seen;
}

}  // namespace

TEST(Bitmap, EmptyMapOfSizeZeroIsTheSentinelAlone) {
  owned_map m(0);
  EXPECT_EQ(m.map[0], UINT32_MAX);
  EXPECT_EQ(first_bit(m.map), 0u);
  EXPECT_EQ(next_bit(m.map, 0), 0u);
  EXPECT_EQ(next_bit(m.map, 17), 17u);
}

// A fresh map has no bit set, its sentinel is all ones and a search from any
// start stops at the first sentinel bit 32*W (96 for size 70, not 70).
TEST(Bitmap, FreshMapsStopAtTheFirstSentinelBit) {
  for (uint32_t s : {1u, 31u, 32u, 33u, 63u, 64u, 70u, 96u, 120000u}) {
    SCOPED_TRACE(s);
    owned_map m(s);
    uint32_t w = words_for(s);
    for (uint32_t i = 0; i < w; i++)
      ASSERT_EQ(m.map[i], 0u) << "word " << i;
    EXPECT_EQ(m.map[w], UINT32_MAX);
    EXPECT_EQ(first_bit(m.map), 32 * w);
    EXPECT_EQ(next_bit(m.map, 0), 32 * w);
    EXPECT_EQ(next_bit(m.map, s - 1), 32 * w);
    // A start inside the sentinel word returns the start itself.
    EXPECT_EQ(next_bit(m.map, 32 * w), 32 * w);
    EXPECT_EQ(next_bit(m.map, 32 * w + 31), 32 * w + 31);
  }
  EXPECT_EQ(first_bit(owned_map(64).map), 64u);
  EXPECT_EQ(first_bit(owned_map(70).map), 96u);
}

TEST(Bitmap, FullMapIteratesOverEveryBitThenStops) {
  for (uint32_t s : {1u, 31u, 32u, 33u, 64u, 70u, 120000u}) {
    SCOPED_TRACE(s);
    owned_map m(s);
    fill_bits(m.map, 0, s - 1);
    uint32_t end;
    std::vector<uint32_t> seen = iterate(m.map, s, &end);
    ASSERT_EQ(seen.size(), s);
    for (uint32_t i = 0; i < s; i++)
      ASSERT_EQ(seen[i], i);
    EXPECT_GE(end, s);
    EXPECT_EQ(end, 32 * words_for(s));
    // The spare bits of the last word stay clear.
    for (uint32_t i = s; i < 32 * words_for(s); i++)
      ASSERT_FALSE(test_bit(m.map, i)) << "spare bit " << i;
    if (s % 32 == 0) {
      EXPECT_EQ(next_bit(m.map, s), s);
    }
  }
}

TEST(Bitmap, NextBitCountsItsStartAndSkipsZeroWords) {
  owned_map m(200);
  set_bit(m.map, 5);
  set_bit(m.map, 37);
  set_bit(m.map, 191);
  EXPECT_EQ(first_bit(m.map), 5u);
  EXPECT_EQ(next_bit(m.map, 5), 5u);
  EXPECT_EQ(next_bit(m.map, 6), 37u);
  EXPECT_EQ(next_bit(m.map, 37), 37u);
  EXPECT_EQ(next_bit(m.map, 38), 191u);  // across the zero words 2 to 4
  EXPECT_EQ(next_bit(m.map, 192), 224u);
  clear_bit(m.map, 5);
  EXPECT_FALSE(test_bit(m.map, 5));
  EXPECT_TRUE(test_bit(m.map, 37));
  EXPECT_EQ(first_bit(m.map), 37u);
}

TEST(Bitmap, FillBitsSetsExactlyTheRange) {
  struct range_case {
    uint32_t a, b;
  };
  const range_case cases[] = {
      {5, 5}, {30, 33}, {0, 31}, {32, 63}, {31, 32}, {0, 0}, {63, 63}, {1, 126}, {0, 127}, {33, 95},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ".." << c.b);
    owned_map m(128);
    fill_bits(m.map, c.a, c.b);
    for (uint32_t i = 0; i < 128; i++)
      ASSERT_EQ(test_bit(m.map, i), i >= c.a && i <= c.b) << "bit " << i;
    EXPECT_EQ(m.map[4], UINT32_MAX);
  }
  owned_map m(128);
  fill_bits(m.map, 30, 33);
  EXPECT_EQ(m.map[0], 0xC0000000u);
  EXPECT_EQ(m.map[1], 0x00000003u);
}

TEST(Bitmap, FillBitsKeepsTheBitsOutsideTheRange) {
  owned_map m(100);
  set_bit(m.map, 3);
  set_bit(m.map, 90);
  fill_bits(m.map, 40, 70);
  fill_bits(m.map, 50, 60);  // overlapping fill changes nothing
  for (uint32_t i = 0; i < 100; i++)
    ASSERT_EQ(test_bit(m.map, i), i == 3 || i == 90 || (i >= 40 && i <= 70)) << "bit " << i;
}

TEST(Bitmap, FillOf120000BitsLeavesSpareBitsClear) {
  owned_map m(120000);  // 3750 words, a multiple of 32: no spare bits
  fill_bits(m.map, 0, 119999);
  uint32_t count = 0;
  for (uint32_t w = 0; w < 3750; w++)
    count += (uint32_t)__builtin_popcount(m.map[w]);
  EXPECT_EQ(count, 120000u);
  EXPECT_EQ(m.map[3750], UINT32_MAX);

  owned_map odd(120001);  // one spare-holding word
  fill_bits(odd.map, 0, 119999);
  EXPECT_EQ(odd.map[3750], 0u);
  EXPECT_EQ(odd.map[3751], UINT32_MAX);
  EXPECT_EQ(next_bit(odd.map, 119999), 119999u);
  EXPECT_EQ(next_bit(odd.map, 120000), 120032u);
}

// Random fills, sets and clears against a vector<bool>; every search start is
// compared with a plain scan.
TEST(Bitmap, RandomOperationsMatchAPlainBitVector) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 200; round++) {
    uint32_t s = 1 + rng() % 700;
    owned_map m(s);
    std::vector<bool> ref(s, false);
    for (int op = 0; op < 20; op++) {
      uint32_t a = rng() % s, b = rng() % s;
      if (a > b)
        std::swap(a, b);
      switch (rng() % 3) {
        case 0:
          fill_bits(m.map, a, b);
          for (uint32_t i = a; i <= b; i++)
            ref[i] = true;
          break;
        case 1:
          set_bit(m.map, a);
          ref[a] = true;
          break;
        default:
          clear_bit(m.map, a);
          ref[a] = false;
          break;
      }
    }
    uint32_t end = 32 * words_for(s);
    uint32_t expect = end;
    for (uint32_t i = end; i-- > 0;) {
      if (i < s && ref[i])
        expect = i;
      ASSERT_EQ(next_bit(m.map, i), expect) << "size " << s << " start " << i;
      if (i < s) {
        ASSERT_EQ(test_bit(m.map, i), ref[i]) << "size " << s << " bit " << i;
      }
    }
    ASSERT_EQ(first_bit(m.map), expect) << "size " << s;
    ASSERT_EQ(m.map[words_for(s)], UINT32_MAX) << "size " << s;
  }
}
