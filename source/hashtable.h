// Baby-step hashtable: 16-bit elements chained from newest to oldest, with a
// sentinel entry at BJ64[elts] so that an empty slot needs no test.
//
// The slot of a value is its low bits; htable[slot] holds the newest index
// with bit 15 set when older ones follow in olist, olist[j] the next older
// index with bit 15 set on the last one. Each sieving thread owns one table.
// The 32-bit kernels view BJ64 as an array of u32.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#define HASH_MISS UINT32_C(0xFFFFFFFF)   // hash_lookup32/64 result for a value not stored

struct hashtable {
  uint32_t hsize = 0;   // slots, a power of two >= 1024; 0 when no table
  uint32_t hsize_minus1 = 0;
  uint16_t *htable = nullptr;
  uint16_t *olist = nullptr;
  uint64_t *BJ64 = nullptr;  // baby-step values, used as u32 by the 32-bit kernels
  uint16_t empty_slot = 0;
};

// The slots of a table for `elements` baby steps (at most 32767) at no more
// than hash_max_density elements per slot.
uint32_t hashtable_slots(uint32_t elements);
// Makes t (releasing what it held) for `elements` baby steps.
void init_hashtable(hashtable &t, uint32_t elements);
void fini_hashtable(hashtable &t);
// The bytes a table for `elements` baby steps occupies.
size_t hashtable_bytes(uint32_t elements);
// The -v line that describes a table for `elements` baby steps.
void describe_hashtable(uint32_t elements);

// Every slot empty. fill_n compiles to wide stores; viewing the u16 slots as
// u64 words would only add an aliasing hazard. The 32-bit sentinel lies inside
// the 64-bit entries and a 64-bit prime may have overwritten it: restore it.
inline void hash_clear(hashtable &t) {
  std::fill_n(t.htable, t.hsize, t.empty_slot);
  ((uint32_t *)t.BJ64)[t.empty_slot] = UINT32_C(0xFFFFFFFF);
}

// The table's fields as one value that a kernel keeps in registers: its
// stores into the u32/u64 work arrays could alias the fields of the table
// and force a reload of every one at every step.
struct hash_view {
  uint16_t *htable;
  uint16_t *olist;
  uint64_t *BJ64;
  uint32_t mask;
  uint16_t empty_slot;
};

inline hash_view hash_current(const hashtable &t) {
  return hash_view{t.htable, t.olist, t.BJ64, t.hsize_minus1, t.empty_slot};
}

// Insert index j (below 32768, increasing from 0 after hash_clear) with value
// x: it becomes the head of its slot, the old head (if any) its successor.
// Branch-free: whether the slot is taken is unpredictable. For a first
// element olist[j] gets a value that nothing reads (its head flag is clear).
// V is the width of the values: u32 (BJ64 viewed as u32) or u64.
template <typename V>
inline void hash_insert(const hash_view &t, uint32_t j, V x) {
  ((V *)t.BJ64)[j] = x;
  uint32_t s = (uint32_t)x & t.mask;  // the value's low bits are its hash: no mixing needed
  uint16_t h = t.htable[s];
  t.olist[j] = (uint16_t)(h ^ 0x8000);
  t.htable[s] = (uint16_t)(j | (uint32_t)(h != t.empty_slot) << 15);
}

// The index j with BJ64[j] = x, or HASH_MISS. An empty slot leads to the
// sentinel, which matches nothing, and its clear bit 15 ends the search.
template <typename V>
inline uint32_t hash_lookup(const hash_view &t, V x) {
  const V *bj = (const V *)t.BJ64;
  uint32_t v = t.htable[(uint32_t)x & t.mask];
  uint32_t j = v & 0x7FFF;
  if (bj[j] == x) return j;
  if (!(v & 0x8000)) return HASH_MISS;
  for (;;) {
    v = t.olist[j];
    j = v & 0x7FFF;
    if (bj[j] == x) return j;
    if (v & 0x8000) return HASH_MISS;
  }
}

inline void hash_insert32(const hash_view &t, uint32_t j, uint32_t x) { hash_insert<uint32_t>(t, j, x); }
inline void hash_insert64(const hash_view &t, uint32_t j, uint64_t x) { hash_insert<uint64_t>(t, j, x); }
inline uint32_t hash_lookup32(const hash_view &t, uint32_t x) { return hash_lookup<uint32_t>(t, x); }
inline uint32_t hash_lookup64(const hash_view &t, uint64_t x) { return hash_lookup<uint64_t>(t, x); }
