// Not built yet: stand-ins so that the program links while its modules are written.
#include "primes.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
void init_prime_sieve(uint64_t) { not_built("init_prime_sieve"); }
void prime_sieve(uint64_t, uint64_t, kernel_fun, uint32_t, const uint32_t *) { not_built("prime_sieve"); }
void fini_prime_sieve() { not_built("fini_prime_sieve"); }
