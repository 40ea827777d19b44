// Not built yet: stand-ins so that the program links while its modules are written.
#include "clock.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
uint32_t millisec_clock() { not_built("millisec_clock"); }
uint32_t sec_clock() { not_built("sec_clock"); }
const char *millisec_str(uint32_t) { not_built("millisec_str"); }
