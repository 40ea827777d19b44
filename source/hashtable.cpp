// Not built yet: stand-ins so that the program links while its modules are written.
#include "hashtable.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
void init_hashtable(uint32_t) { not_built("init_hashtable"); }
void fini_hashtable() { not_built("fini_hashtable"); }
