// Not built yet: stand-ins so that the program links while its modules are written.
#include "bsgs.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
uint32_t mod; bitmap_t map;
int parse_mod_form(const char *) { not_built("parse_mod_form"); }
void describe_global_filter(uint32_t, const uint32_t *) { not_built("describe_global_filter"); }
void init_bsgs() { not_built("init_bsgs"); }
void fini_bsgs() { not_built("fini_bsgs"); }
void sieve() { not_built("sieve"); }
