// Baby-step hashtable: 16-bit elements chained from newest to oldest, with a
// sentinel entry at BJ64[elts] so that an empty slot needs no test.
#pragma once
#include <cstdint>

void init_hashtable(uint32_t elements);
void fini_hashtable();
