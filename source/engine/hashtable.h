// Baby-step hashtable: 16-bit elements chained from newest to oldest, with a
// sentinel entry at BJ64[elts] that ends every chain (and olist[elts] =
// elts, its own successor).
//
// The slot of a value is its low bits; htable[slot] holds the newest index
// of the slot and olist[j] the next older one after j; an empty slot and the
// last of a chain hold empty_slot = elts, whose BJ64 entry is a sentinel that
// no value equals. Each sieving thread owns one table. The 32-bit kernels
// view BJ64 as an array of u32.
//
// In front of the slots lies a bitmap of HASH_BITS_PER_SLOT bits a slot,
// indexed by more low bits of the value: a lookup whose bit is clear (most
// giant steps look up a value that is not stored) misses after one load and
// a predictable branch, instead of walking slot, entry and chain.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "simd/simd_mulmod.h"

// The most baby steps a prime takes: the table's indices are 16 bits wide,
// with empty_slot = elts among them.
const uint32_t BABY_STEPS_MAX = 32767;

#define HASH_MISS UINT32_C(0xFFFFFFFF)   // hash_lookup32/64 result for a value not stored

// 16 bits a slot: at the usual density of 0.25 to 0.65 elements a slot, 2 to
// 4% of the misses pass the bitmap. Against 8 bits a slot that took a fifth
// of the mispredicted branches off base5_wide_n (each passing miss walks a
// chain) and cost nothing measurable elsewhere.
#define HASH_BITS_PER_SLOT 16
// A table of at most this many slots has twice as many bits a slot (a map
// of 8 KiB at most): half as many passing misses, each a chained lookup,
// for a map that still leaves room in a 32 KiB first-level cache: 31% fewer
// mispredicted branches on base5_n2e7 (2048 slots) and 27% on base5_wide_n
// (1024), on top of the two-entry lookup's.
#define HASH_WIDE_SLOTS 2048

// A table owns its arrays: made for a number of baby steps, released when it
// goes; movable, not copyable. A default table holds nothing.
struct hashtable {
  uint32_t hsize = 0;   // slots, a power of two >= 1024; 0 when no table
  uint32_t hsize_minus1 = 0;
  uint16_t *htable = nullptr;
  uint16_t *olist = nullptr;
  uint64_t *BJ64 = nullptr;  // baby-step values, used as u32 by the 32-bit kernels; elts + 8 entries
  uint64_t *bits = nullptr;  // hsize * HASH_BITS_PER_SLOT bits (twice that up to HASH_WIDE_SLOTS slots, 2^24 at most), one for each value of the low bits
  uint32_t bits_mask = 0;    // their number - 1
  uint16_t empty_slot = 0;
  void (*fill_slots)(uint16_t *slots, size_t n, uint16_t value) = nullptr;  // wide stores where the processor has them

  hashtable() = default;
  // A table for `elements` baby steps (at most BABY_STEPS_MAX) at no more
  // than `density` elements a slot; its slots are cleared with the stores
  // of the step form `form` (simd_mulmod.h).
  hashtable(uint32_t elements, double density, simd_form form);
  hashtable(hashtable &&other) noexcept { swap(other); }
  hashtable &operator=(hashtable &&other) noexcept {
    hashtable gone(std::move(other));
    swap(gone);
    return *this;
  }
  hashtable(const hashtable &) = delete;
  hashtable &operator=(const hashtable &) = delete;
  ~hashtable();
  void swap(hashtable &other) noexcept;
};

// The slots of a table for `elements` baby steps (at most BABY_STEPS_MAX) at
// no more than `density` elements per slot (the -H option).
uint32_t hashtable_slots(uint32_t elements, double density);
// The bytes a table for `elements` baby steps occupies.
size_t hashtable_bytes(uint32_t elements, double density);
// The -v line that describes a table for `elements` baby steps.
void describe_hashtable(uint32_t elements, double density);

// Every slot empty. The slots are filled by fill_slots, chosen when the table
// is made: 32-byte stores with a vector step form (a build for any
// x86-64 makes 16-byte ones, an eighth of the baby steps' instructions with
// 259 of them); viewing the u16 slots as u64 words would only add an
// aliasing hazard. The 32-bit sentinel lies inside the 64-bit entries and a
// 64-bit prime may have overwritten it: hash_clear restores it.
// hash_clear_slots leaves the values alone, so that a table may be made anew
// from the values it holds (the sentinel may lie among them).
inline void hash_clear_slots(hashtable &t) {
  t.fill_slots(t.htable, t.hsize, t.empty_slot);
  std::fill_n(t.bits, ((size_t)t.bits_mask + 1) / 64, UINT64_C(0));
}

inline void hash_clear(hashtable &t) {
  hash_clear_slots(t);
  ((uint32_t *)t.BJ64)[t.empty_slot] = UINT32_C(0xFFFFFFFF);
}

// The table's fields as one value that a kernel keeps in registers: its
// stores into the u32/u64 work arrays could alias the fields of the table
// and force a reload of every one at every step.
struct hash_view {
  uint16_t *htable;
  uint16_t *olist;
  uint64_t *BJ64;
  uint64_t *bits;
  uint32_t mask;
  uint32_t bits_mask;
  uint16_t empty_slot;
};

inline hash_view hash_current(const hashtable &t) {
  return hash_view{t.htable, t.olist, t.BJ64, t.bits, t.hsize_minus1, t.bits_mask, t.empty_slot};
}

// hash_insert: insert index j (below 32768, increasing from 0 after
// hash_clear) with value x: it becomes the head of its slot, the old head (or
// empty_slot) its successor, and its bit in the bitmap is set. Branch-free:
// whether the slot is taken is unpredictable. V is the width of the values:
// u32 (BJ64 viewed as u32) or u64. hash_link: the same for a value already
// stored at BJ64[j].
template <typename V>
inline void hash_link(const hash_view &t, uint32_t j, V x) {
  uint32_t s = (uint32_t)x & t.mask;  // the value's low bits are its hash: no mixing needed
  t.olist[j] = t.htable[s];
  t.htable[s] = (uint16_t)j;
  uint32_t b = (uint32_t)x & t.bits_mask;
  t.bits[b / 64] |= UINT64_C(1) << (b % 64);
}

template <typename V>
inline void hash_insert(const hash_view &t, uint32_t j, V x) {
  ((V *)t.BJ64)[j] = x;
  hash_link<V>(t, j, x);
}

// hash_lookup: the index j with BJ64[j] = x, or HASH_MISS. A clear bit of
// the bitmap ends the search at once; else the chain of the slot is walked
// to its end, empty_slot, whose sentinel matches nothing.
// hash_find: the same for a value whose bit is known to be set (a probe of
// bitmap_probe.h said so).
// The two newest entries of the slot are compared without a branch each
// (olist[empty_slot] is empty_slot, so a chain shorter than two reads the
// sentinel): at 0.25 to 0.65 elements a slot, 95% and more of the chains that
// a passing miss meets are no longer, and such a miss costs one predictable
// branch where the walk mispredicted its end about once a lookup.
template <typename V>
inline uint32_t hash_find(const hash_view &t, V x) {
  const V *bj = (const V *)t.BJ64;
  uint32_t j0 = t.htable[(uint32_t)x & t.mask];
  uint32_t j1 = t.olist[j0];
  bool h0 = bj[j0] == x, h1 = bj[j1] == x;
  if (!(h0 | h1)) {
    uint32_t j = t.olist[j1];
    if (j == t.empty_slot) return HASH_MISS;
    while (bj[j] != x) {
      if (j == t.empty_slot) return HASH_MISS;
      j = t.olist[j];
    }
    return j;
  }
  return h0 ? j0 : j1;
}

// Whether the bitmap lets x through: false when x is surely not stored.
inline bool hash_may_hold(const hash_view &t, uint64_t x) {
  uint32_t b = (uint32_t)x & t.bits_mask;
  return t.bits[b / 64] >> (b % 64) & 1;
}

template <typename V>
inline uint32_t hash_lookup(const hash_view &t, V x) {
  if (!hash_may_hold(t, x)) return HASH_MISS;
  return hash_find<V>(t, x);
}

inline void hash_insert32(const hash_view &t, uint32_t j, uint32_t x) { hash_insert<uint32_t>(t, j, x); }
inline void hash_insert64(const hash_view &t, uint32_t j, uint64_t x) { hash_insert<uint64_t>(t, j, x); }
inline uint32_t hash_lookup32(const hash_view &t, uint32_t x) { return hash_lookup<uint32_t>(t, x); }
inline uint32_t hash_lookup64(const hash_view &t, uint64_t x) { return hash_lookup<uint64_t>(t, x); }
