// Sieve set-up, per-prime set-up, the baby-step giant-step kernels and the
// driver that runs the small, 32-bit and 64-bit stages.
#pragma once
#include <cstdint>

#include "bitmap.h"

extern uint32_t mod;      // global prime filter modulus (or mask), 0 none
extern bitmap_t map;      // residues allowed modulo mod, or null

int parse_mod_form(const char *text);
void describe_global_filter(uint32_t modulus, const uint32_t *filter);
void init_bsgs();
void fini_bsgs();
void sieve();
