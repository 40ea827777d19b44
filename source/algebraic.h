// Removal of terms k*b^n+-1 whose algebraic shape forces a factor.
#pragma once
#include <cstdint>

#include "bitmap.h"

void get_small_primes();
void free_small_primes();
uint32_t find_algebraic(bitmap_t bitmap, uint64_t k, int c);
