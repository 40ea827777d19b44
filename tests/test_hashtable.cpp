// Baby-step hashtable: sizing and its message, the chain layout for values
// sharing a slot, misses through the sentinel, and random fills of both value
// widths against a std::unordered_map.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>

#include "base/util.h"
#include "engine/hashtable.h"

namespace {

// The table under test.
hashtable ps;

struct HashtableTest : ::testing::Test {
  void TearDown() override { ps = hashtable(); }
};

TEST_F(HashtableTest, SizesAndMessage) {
  struct {
    uint32_t m;
    double density;
    uint32_t hsize;
    const char *shown;
  } cases[] = {
      {5, 0.65, 1024, "0.01"},       // elts = 8
      {665, 0.65, 1024, "0.65"},     // 1023.08 slots wanted
      {666, 0.65, 2048, "0.33"},     // 1024.6 slots wanted
      {32767, 0.65, 65536, "0.50"},
      {10000, 2.0, 8192, "1.22"},    // x = 5000
      {1, 100.0, 1024, "0.01"},
  };
  {  // verbose: the message is printed
    const message_settings loud{2};
    message_scope scope(loud);
    for (auto &c : cases) {
      testing::internal::CaptureStdout();
      ps = hashtable(c.m, c.density, simd_best_form());
      describe_hashtable(c.m, c.density);
      std::string out = testing::internal::GetCapturedStdout();
      uint32_t elts = c.m < 8 ? 8 : c.m;
      EXPECT_EQ(ps.hsize, c.hsize) << "m=" << c.m;
      EXPECT_EQ(ps.hsize_minus1, c.hsize - 1);
      EXPECT_EQ(ps.empty_slot, elts);
      EXPECT_EQ(ps.BJ64[elts], UINT64_C(0xFFFFFFFFFFFFFFFF));
      EXPECT_EQ(((uint32_t *)ps.BJ64)[elts], UINT32_C(0xFFFFFFFF));
      EXPECT_EQ(out, "Using a hashtable of " + std::to_string(c.hsize) + " short elements (maximum density " + c.shown +
                         ")\n");
      ps = hashtable();
      EXPECT_EQ(ps.hsize, 0u);
      EXPECT_EQ(ps.htable, nullptr);
    }
  }
  // Quiet at the default verbosity.
  testing::internal::CaptureStdout();
  ps = hashtable(100, 0.65, simd_best_form());
  describe_hashtable(100, 0.65);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The slots are cleared with the stores of the step form the table is made
// for: a scalar form (QX_SIMD_FORM=scalar) keeps the scalar stores even where
// the processor has wider ones, and every form clears every slot and bit.
TEST_F(HashtableTest, ClearFollowsTheStepForm) {
  hashtable scalar(3000, 0.65, SIMD_SCALAR);
  for (int f = 0; f < SIMD_FORMS; f++) {
    simd_form form = (simd_form)f;
    if (!simd_form_available(form)) continue;
    ps = hashtable(3000, 0.65, form);
    if (form == SIMD_SCALAR) {
      EXPECT_EQ(ps.fill_slots, scalar.fill_slots);
    } else if (simd_form_available(SIMD_AVX2)) {
      EXPECT_NE(ps.fill_slots, scalar.fill_slots) << f;
    }
    const hash_view ht = hash_current(ps);
    for (uint32_t j = 0; j < 3000; j++) hash_insert64(ht, j, UINT64_C(0x9E3779B97F4A7C15) * (j + 1));
    hash_clear(ps);
    for (uint32_t s = 0; s < ps.hsize; s++) ASSERT_EQ(ps.htable[s], ps.empty_slot) << f << " slot " << s;
    for (uint32_t w = 0; w <= ps.bits_mask / 64; w++) ASSERT_EQ(ps.bits[w], 0u) << f << " word " << w;
  }
}

// Three values of one slot inserted as j = 4, 9, 17 among values of other slots.
TEST_F(HashtableTest, ChainOfOneSlot) {
  ps = hashtable(32, 0.65, simd_best_form());
  for (int width = 32; width <= 64; width += 32) {
    hash_clear(ps);
    const uint64_t slot = 77, step = 1024;  // same low 10 bits
    const uint64_t shared[3] = {slot + 5 * step, slot + 11 * step, slot + 2 * step};
    uint32_t k = 0;
    for (uint32_t j = 0; j < 20; j++) {
      uint64_t x;
      if (j == 4 || j == 9 || j == 17)
        x = shared[k++];
      else
        x = 200 + j;  // slots 200..219, none shared
      if (width == 32)
        hash_insert32(hash_current(ps), j, (uint32_t)x);
      else
        hash_insert64(hash_current(ps), j, x);
    }
    EXPECT_EQ(ps.htable[slot], 17);
    EXPECT_EQ(ps.olist[17], 9);
    EXPECT_EQ(ps.olist[9], 4);
    EXPECT_EQ(ps.olist[4], ps.empty_slot);
    for (uint32_t i = 0; i < 3; i++) {
      uint32_t want = i == 0 ? 4 : i == 1 ? 9 : 17;
      EXPECT_EQ(width == 32 ? hash_lookup32(hash_current(ps), (uint32_t)shared[i]) : hash_lookup64(hash_current(ps), shared[i]), want);
    }
    uint64_t fourth = slot + 7 * step;
    EXPECT_EQ(width == 32 ? hash_lookup32(hash_current(ps), (uint32_t)fourth) : hash_lookup64(hash_current(ps), fourth), HASH_MISS);
    // An empty slot: the sentinel ends the search at once.
    EXPECT_EQ(width == 32 ? hash_lookup32(hash_current(ps), 500) : hash_lookup64(hash_current(ps), 500), HASH_MISS);
    // A lone element of its slot.
    EXPECT_EQ(width == 32 ? hash_lookup32(hash_current(ps), 203) : hash_lookup64(hash_current(ps), 203), 3u);
  }
}

// Values equal to the empty-slot marker, or to the 32-bit sentinel in the
// 64-bit form, are not mistaken for stored ones (residues never equal the
// sentinel of their own width).
TEST_F(HashtableTest, EmptyTableMissesEverything) {
  ps = hashtable(5, 0.65, simd_best_form());
  hash_clear(ps);
  for (uint64_t x : {UINT64_C(0), UINT64_C(8), UINT64_C(1023), UINT64_C(0xFFFFFFFF)}) {
    if (x < 0xFFFFFFFF) {
      EXPECT_EQ(hash_lookup32(hash_current(ps), (uint32_t)x), HASH_MISS) << x;
    }
    EXPECT_EQ(hash_lookup64(hash_current(ps), x), HASH_MISS) << x;
  }
}

// A 64-bit fill overwrites the place of the 32-bit sentinel; the next clear
// restores it, so a later 32-bit prime still misses cleanly.
TEST_F(HashtableTest, WidthsAlternate) {
  const uint32_t m = 1000;
  ps = hashtable(m, 0.65, simd_best_form());
  std::mt19937_64 rng(7);
  for (int round = 0; round < 6; round++) {
    bool wide = round % 2 == 0;
    hash_clear(ps);
    std::unordered_map<uint64_t, uint32_t> oracle;
    uint64_t mask = wide ? (UINT64_C(1) << 51) - 1 : UINT64_C(0xFFFFFFFE);
    for (uint32_t j = 0; j < m; j++) {
      uint64_t x;
      do x = rng() & mask;
      while (oracle.count(x));
      oracle[x] = j;
      if (wide)
        hash_insert64(hash_current(ps), j, x);
      else
        hash_insert32(hash_current(ps), j, (uint32_t)x);
    }
    for (auto &kv : oracle)
      ASSERT_EQ(wide ? hash_lookup64(hash_current(ps), kv.first) : hash_lookup32(hash_current(ps), (uint32_t)kv.first), kv.second)
          << "round " << round << " value " << kv.first;
    for (int i = 0; i < 5000; i++) {
      uint64_t x = rng() & mask;
      uint32_t want = oracle.count(x) ? oracle[x] : HASH_MISS;
      ASSERT_EQ(wide ? hash_lookup64(hash_current(ps), x) : hash_lookup32(hash_current(ps), (uint32_t)x), want) << x;
    }
  }
}

// Many values in few slots: long chains at a high density.
TEST_F(HashtableTest, DenseChains) {
  ps = hashtable(30000, 20.0, simd_best_form());
  ASSERT_EQ(ps.hsize, 2048u);
  std::mt19937 rng(11);
  std::unordered_map<uint32_t, uint32_t> oracle;
  hash_clear(ps);
  for (uint32_t j = 0; j < 30000; j++) {
    uint32_t x;
    do x = rng() % 4000000000u;
    while (oracle.count(x));
    oracle[x] = j;
    hash_insert32(hash_current(ps), j, x);
  }
  for (auto &kv : oracle) ASSERT_EQ(hash_lookup32(hash_current(ps), kv.first), kv.second);
  for (int i = 0; i < 20000; i++) {
    uint32_t x = rng();
    ASSERT_EQ(hash_lookup32(hash_current(ps), x), oracle.count(x) ? oracle[x] : HASH_MISS);
  }
}

// A tiny -H asks for more slots than 32 bits hold: the size stops doubling
// at 2^31 instead of wrapping to 0 and looping; the allocation may then be
// refused (in a child: the table is large).
TEST_F(HashtableTest, TinyDensityStopsDoubling) {
  auto ends_well = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  };
  EXPECT_EXIT(
      {
        try {
          ps = hashtable(BABY_STEPS_MAX, 1e-12, simd_best_form());
        } catch (const run_error &e) {
          // the refusal names the slots it asked for
          exit(strstr(e.what(), " of 2147483648 slots ") != nullptr ? 1 : 3);
        }
        exit(ps.hsize == UINT32_C(0x80000000) ? 0 : 2);
      },
      ends_well, "");
}

}  // namespace
