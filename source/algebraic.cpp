// Not built yet: stand-ins so that the program links while its modules are written.
#include "algebraic.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
void get_small_primes() { not_built("get_small_primes"); }
void free_small_primes() { not_built("free_small_primes"); }
uint32_t find_algebraic(bitmap_t, uint64_t, int) { not_built("find_algebraic"); }
