// Not built yet: stand-ins so that the program links while its modules are written.
#include "powmod64_k8.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
uint64_t powmod64_k8(uint64_t, uint64_t, uint64_t, double) { not_built("powmod64_k8"); }
