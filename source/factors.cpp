// Not built yet: stand-ins so that the program links while its modules are written.
#include "factors.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
int is_factor(uint64_t, int64_t, uint32_t, uint64_t) { not_built("is_factor"); }
void save_factor(uint64_t, int64_t, uint32_t, uint64_t) { not_built("save_factor"); }
void close_factors_file() {}
