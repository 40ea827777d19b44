// Independent check of every factor, and the append-only factors file.
#pragma once
#include <cstdint>

int is_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p);
void save_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p);
// Puts every factor saved so far on the disk: a save calls it before it
// records the bound that those factors belong to.
void flush_factors_file();
void close_factors_file();
