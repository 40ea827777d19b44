// Not built yet: stand-ins so that the program links while its modules are written.
#include "arithmetic32.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
uint32_t powmod32(uint32_t, uint32_t, uint32_t) { not_built("powmod32"); }
uint32_t invmod32(uint32_t, uint32_t) { not_built("invmod32"); }
int legendre32(uint32_t, uint32_t) { not_built("legendre32"); }
uint32_t gcd32(uint32_t, uint32_t) { not_built("gcd32"); }
uint32_t pow32(uint32_t, uint32_t) { not_built("pow32"); }
