// Not built yet: stand-ins so that the program links while its modules are written.
#include "run.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
int quorlex_main(int, char **) { not_built("quorlex_main"); }
uint64_t parse_uint(uint64_t) { not_built("parse_uint"); }
void argerror(const char *) { not_built("argerror"); }
void start_quorlex() { not_built("start_quorlex"); }
void print_status(uint64_t, uint32_t, uint32_t) { not_built("print_status"); }
void finish_quorlex(const char *, uint64_t) { not_built("finish_quorlex"); }
