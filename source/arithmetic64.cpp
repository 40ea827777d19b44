// Not built yet: stand-ins so that the program links while its modules are written.
#include "arithmetic64.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
uint64_t invmod64(uint64_t, uint64_t) { not_built("invmod64"); }
uint64_t invmod32_64(uint32_t, uint64_t) { not_built("invmod32_64"); }
int legendre64(uint64_t, uint64_t) { not_built("legendre64"); }
int legendre32_64(uint32_t, uint64_t) { not_built("legendre32_64"); }
uint64_t gcd64(uint64_t, uint64_t) { not_built("gcd64"); }
uint64_t core64(uint64_t) { not_built("core64"); }
