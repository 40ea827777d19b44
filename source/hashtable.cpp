// Sizing, creation and release of the baby-step hashtable; the per-prime
// operations are inline in hashtable.h.
#include "hashtable.h"

#include <cstdlib>

#include "global.h"
#include "util.h"

// Sizes the table for `elements` baby steps (at most 32767) at no more than
// hash_max_density elements per slot, and writes both sentinels.
void init_hashtable(uint32_t elements) {
  if (ps.hsize) fini_hashtable();
  uint32_t elts = elements < 8 ? 8 : elements;
  double x = elts / hash_max_density;
  uint32_t hsize = 1024;
  if (x > 1024.0) {
    // The cap keeps a tiny -H from doubling the size past 32 bits forever;
    // such a table cannot be allocated anyway and xmalloc says so.
    for (hsize = 2048; hsize < x && hsize < UINT32_C(0x80000000); hsize <<= 1) {
    }
  }
  ps.hsize = hsize;
  ps.hsize_minus1 = hsize - 1;
  ps.htable = (uint16_t *)xmalloc((size_t)hsize * sizeof(uint16_t));
  ps.olist = (uint16_t *)xmalloc((size_t)elts * sizeof(uint16_t));
  ps.BJ64 = (uint64_t *)xmalloc(((size_t)elts + 1) * sizeof(uint64_t));
  ps.empty_slot = (uint16_t)elts;
  ((uint32_t *)ps.BJ64)[elts] = UINT32_C(0xFFFFFFFF);
  ps.BJ64[elts] = UINT64_C(0xFFFFFFFFFFFFFFFF);
  debug("Using a hashtable of %u %s elements (maximum density %.2f)", hsize, "short", (double)elts / hsize);
}

void fini_hashtable() {
  free(ps.BJ64);
  free(ps.olist);
  free(ps.htable);
  ps.BJ64 = nullptr;
  ps.olist = nullptr;
  ps.htable = nullptr;
  ps.hsize = 0;
  ps.hsize_minus1 = 0;
}
