// Not built yet: stand-ins so that the program links while its modules are written.
#include "priority.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
void set_idle_priority() {}
void set_cpu_affinity(int) {}
