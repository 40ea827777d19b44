// The one per-prime state record of this single-threaded sieve.
#include "prime_state.h"

prime_state ps;
