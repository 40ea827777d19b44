// Sizing, creation and release of the baby-step hashtable; the per-prime
// operations are inline in hashtable.h.
#include "engine/hashtable.h"

#include <cstdlib>
#include <cstring>

#include "base/util.h"

static uint32_t stored_elements(uint32_t elements) { return elements < 8 ? 8 : elements; }

// The fills are written as wide stores: a loop of std::fill_n is made wide
// by the compiler at -O3 only, and at -O2 (the level of distribution
// builds) its 2-byte stores took 18% of a run with 1667 baby steps.
#if !defined(QX_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

static void fill_slots_plain(uint16_t *slots, size_t n, uint16_t value) {
  const __m128i v = _mm_set1_epi16((short)value);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm_storeu_si128((__m128i *)(slots + i), v);
  for (; i < n; i++) slots[i] = value;
}

__attribute__((target("avx2"))) static void fill_slots_avx2(uint16_t *slots, size_t n, uint16_t value) {
  const __m256i v = _mm256_set1_epi16((short)value);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) _mm256_storeu_si256((__m256i *)(slots + i), v);
  for (; i < n; i++) slots[i] = value;
}
#else
static void fill_slots_plain(uint16_t *slots, size_t n, uint16_t value) {
  uint64_t word = value * UINT64_C(0x0001000100010001);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) memcpy(slots + i, &word, sizeof word);
  for (; i < n; i++) slots[i] = value;
}
#endif

// The wide stores go with a vector form of the steps: the processor's
// features are tested once, by simd_mulmod, and a scalar form chosen by
// QX_SIMD_FORM stays scalar here too.
static void (*slot_filler(simd_form form))(uint16_t *, size_t, uint16_t) {
#if !defined(QX_NO_SIMD) && defined(__x86_64__) && defined(__GNUC__)
  if (form != SIMD_SCALAR && simd_form_available(SIMD_AVX2)) return fill_slots_avx2;
#else
  (void)form;
#endif
  return fill_slots_plain;
}

// The bits of the bitmap in front of hsize slots. Past 2^24 bits (2 MiB, a
// table for a tiny -H) the map grows no further: a coarser map is still
// exact, it only lets more misses through.
static size_t bitmap_bits(uint32_t hsize) {
  if (hsize <= HASH_WIDE_SLOTS) return (size_t)hsize * 2 * HASH_BITS_PER_SLOT;
  return std::min<size_t>((size_t)hsize * HASH_BITS_PER_SLOT, (size_t)1 << 24);
}

uint32_t hashtable_slots(uint32_t elements, double density) {
  double x = stored_elements(elements) / density;
  uint32_t hsize = 1024;
  if (x > 1024.0) {
    // The cap keeps a tiny -H from doubling the size past 32 bits forever;
    // such a table cannot be allocated anyway and the table's constructor says so.
    for (hsize = 2048; hsize < x && hsize < UINT32_C(0x80000000); hsize <<= 1) {
    }
  }
  return hsize;
}

size_t hashtable_bytes(uint32_t elements, double density) {
  size_t elts = stored_elements(elements);
  uint32_t hsize = hashtable_slots(elements, density);
  return (size_t)hsize * sizeof(uint16_t) + bitmap_bits(hsize) / 8 + (elts + 1) * sizeof(uint16_t) +
         (elts + 8) * sizeof(uint64_t);
}

// Writes both sentinels: the value after the last element, as u32 and u64.
// Delegates to the empty table first, so that a refused allocation (which
// may throw) leaves nothing behind.
hashtable::hashtable(uint32_t elements, double density, simd_form form) : hashtable() {
  uint32_t elts = stored_elements(elements);
  uint32_t slots = hashtable_slots(elements, density);
  hsize = slots;
  hsize_minus1 = slots - 1;
  auto refuse = [elements, density, slots](size_t) {
    memory_error(hashtable_bytes(elements, density), nullptr, "A sieving thread's hashtable of %u slots", slots);
  };
  memory_scope scope(refuse);
  htable = (uint16_t *)xmalloc((size_t)slots * sizeof(uint16_t));
  olist = (uint16_t *)xmalloc(((size_t)elts + 1) * sizeof(uint16_t));
  olist[elts] = (uint16_t)elts;
  BJ64 = (uint64_t *)xmalloc(((size_t)elts + 8) * sizeof(uint64_t));  // the sentinel and room for a group of 8 past it
  bits_mask = (uint32_t)(bitmap_bits(slots) - 1);
  bits = (uint64_t *)xmalloc(bitmap_bits(slots) / 8);
  empty_slot = (uint16_t)elts;
  fill_slots = slot_filler(form);
  ((uint32_t *)BJ64)[elts] = UINT32_C(0xFFFFFFFF);
  BJ64[elts] = UINT64_C(0xFFFFFFFFFFFFFFFF);
}

hashtable::~hashtable() {
  free(bits);
  free(BJ64);
  free(olist);
  free(htable);
}

void hashtable::swap(hashtable &other) noexcept {
  std::swap(hsize, other.hsize);
  std::swap(hsize_minus1, other.hsize_minus1);
  std::swap(htable, other.htable);
  std::swap(olist, other.olist);
  std::swap(BJ64, other.BJ64);
  std::swap(bits, other.bits);
  std::swap(bits_mask, other.bits_mask);
  std::swap(empty_slot, other.empty_slot);
  std::swap(fill_slots, other.fill_slots);
}

void describe_hashtable(uint32_t elements, double density) {
  uint32_t hsize = hashtable_slots(elements, density);
  debug("Using a hashtable of %u %s elements (maximum density %.2f)", hsize, "short",
        (double)stored_elements(elements) / hsize);
}
