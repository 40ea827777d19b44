// Not built yet: stand-ins so that the program links while its modules are written.
#include "bitmap.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
bitmap_t make_bitmap(uint32_t) { not_built("make_bitmap"); }
uint32_t first_bit(const uint32_t *) { not_built("first_bit"); }
uint32_t next_bit(const uint32_t *, uint32_t) { not_built("next_bit"); }
void fill_bits(bitmap_t, uint32_t, uint32_t) { not_built("fill_bits"); }
