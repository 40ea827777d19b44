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

// Set-up helpers.
uint32_t make_residue_map(int32_t x);
uint32_t get_core32(uint32_t core);
uint32_t get_core64(uint64_t core);
uint32_t squares(uint64_t x);
void finish_qr_filters();
uint64_t small_limit();   // primes up to this go to bsgs_small

// Per-prime set-up: targets D64 (and C32 with filters), bd64, bQ32/bQ64.
void setup32_noflt_smallkc(uint32_t p);
void setup32_noflt_bigkc(uint32_t p);
uint32_t setup32_flt_smallkc(uint32_t p);
uint32_t setup32_flt_bigkc(uint32_t p);
void setup64_noflt_smallkc(uint64_t p);
void setup64_noflt_bigkc(uint64_t p);
uint32_t setup64_flt_smallkc(uint64_t p);
uint32_t setup64_flt_bigkc(uint64_t p);
void do_filters32(uint32_t p);
void do_filters64(uint64_t p);
void do_qr_filters(int b_is_residue, int p_is_1_mod_4);

// Kernels.
uint32_t baby_steps32(uint32_t g, uint32_t x0, uint32_t p);
uint32_t baby_steps64(uint64_t g, uint64_t x0, uint64_t p);
void bsgs32_noflt(uint64_t p);
void bsgs32_flt(uint64_t p);
void bsgs64_noflt(uint64_t p);
void bsgs64_flt(uint64_t p);
void bsgs_small(uint64_t p);

// Variants chosen once by init_bsgs.
extern void (*setup32_noflt)(uint32_t p);
extern uint32_t (*setup32_flt)(uint32_t p);
extern void (*setup64_noflt)(uint64_t p);
extern uint32_t (*setup64_flt)(uint64_t p);
extern void (*bsgs32)(uint64_t p);
extern void (*bsgs64)(uint64_t p);

// Where the kernels send each solution (subsequence, m, p): eliminate_term.
// Tests may point it elsewhere to record the solutions.
extern void (*bsgs_eliminate)(uint32_t i, uint32_t m, uint64_t p);

// Test support: the sizes chosen by init_bsgs, and a way to impose other
// ones (the hashtable is made again for the new m, which must be <= 32767).
struct bsgs_sizes {
  uint32_t m;              // baby steps
  uint32_t M;              // giant steps
  uint32_t sieve_low;      // first subsequence exponent searched
  uint64_t sieve_range;    // m * M exponents searched
};
bsgs_sizes get_bsgs_sizes();
void set_bsgs_sizes(uint32_t baby, uint32_t giant);
