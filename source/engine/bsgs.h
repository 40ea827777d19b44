// Sieve set-up, per-prime set-up and the baby-step giant-step kernels. The
// kernels work on one prime at a time in a caller's prime_state and record
// what they find there; what to do with a solution is the driver's affair.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bitmap.h"
#include "engine/prime_state.h"

extern uint32_t mod;      // global prime filter modulus (or mask), 0 none
extern bitmap_t map;      // residues allowed modulo mod, or null

int parse_mod_form(const char *text);
void describe_global_filter(uint32_t modulus, const uint32_t *filter);

// Set-up for the current tables: filters, sizes, kernel variants and the
// sieve plan the kernels read. The tables may change afterwards (entries
// removed); the plan does not, until the next init_bsgs.
void init_bsgs();
void fini_bsgs();
// Sizes a thread's prime_state for the current plan (and releases it).
void init_prime_state(prime_state &ps);
void fini_prime_state(prime_state &ps);
// The bytes of one prime_state for the current plan.
size_t prime_state_bytes();
// The subsequence-table id of plan subsequence s (solutions name plan indices).
uint32_t plan_subseq_id(uint32_t s);

// Set-up helpers.
uint32_t make_residue_map(int32_t x);
uint32_t get_core32(uint32_t core);
uint32_t get_core64(uint64_t core);
uint32_t squares(uint64_t x);
void finish_qr_filters();
uint64_t small_limit();   // primes up to this go to bsgs_small

// Per-prime set-up: targets D64 (and C32 with filters), bd64, bQ32/bQ64.
void setup32_noflt_smallkc(prime_state &ps, uint32_t p);
void setup32_noflt_bigkc(prime_state &ps, uint32_t p);
uint32_t setup32_flt_smallkc(prime_state &ps, uint32_t p);
uint32_t setup32_flt_bigkc(prime_state &ps, uint32_t p);
void setup64_noflt_smallkc(prime_state &ps, uint64_t p);
void setup64_noflt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup64_flt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup64_flt_bigkc(prime_state &ps, uint64_t p);
void do_filters32(prime_state &ps, uint32_t p);
void do_filters64(prime_state &ps, uint64_t p);
void do_qr_filters(prime_state &ps, int b_is_residue, int p_is_1_mod_4);

// Kernels: each appends the solutions of prime p to ps.found, tagged with
// ps.prime_index.
typedef void (*kernel_fun)(prime_state &ps, uint64_t p);
uint32_t baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p);
uint32_t baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p);
void bsgs32_noflt(prime_state &ps, uint64_t p);
void bsgs32_flt(prime_state &ps, uint64_t p);
void bsgs64_noflt(prime_state &ps, uint64_t p);
void bsgs64_flt(prime_state &ps, uint64_t p);
void bsgs_small(prime_state &ps, uint64_t p);

// Variants chosen once by init_bsgs.
extern void (*setup32_noflt)(prime_state &ps, uint32_t p);
extern uint32_t (*setup32_flt)(prime_state &ps, uint32_t p);
extern void (*setup64_noflt)(prime_state &ps, uint64_t p);
extern uint32_t (*setup64_flt)(prime_state &ps, uint64_t p);
extern kernel_fun bsgs32;
extern kernel_fun bsgs64;

// A new sieve split into base b^Q before its first prime reports the
// solutions of each prime in the order of the unsplit sieve (baby steps m1,
// window from n = low1) would: set_unsplit_order(true, ...) after the split,
// and order_as_unsplit on the solutions the kernel appended from index
// `from` on, after each prime p. Off again with set_unsplit_order(false).
void set_unsplit_order(bool on, uint32_t m1, uint32_t low1);
bool unsplit_order();
void order_as_unsplit(prime_state &ps, size_t from, uint64_t p);

// The form of the baby and giant steps (simd_mulmod.h), chosen once at the
// first init_bsgs: the best the processor has, or the one named by the
// environment variable QX_SIMD_FORM ("scalar", "avx2", "avx512ifma"); a form
// the processor lacks is refused. set_kernel_form imposes one (test support;
// it must be available).
int kernel_form();
void set_kernel_form(int form);
// The Montgomery stage, for primes from 2^51 to 2^64: the same set-up and
// search with every value in Montgomery form (montgomery64.h). The set-up
// makes the prime's context in ps.mt; baby_steps_mont takes forms g and x0
// in that context and stores forms.
void setup_mont_noflt_smallkc(prime_state &ps, uint64_t p);
void setup_mont_noflt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup_mont_flt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup_mont_flt_bigkc(prime_state &ps, uint64_t p);
uint32_t baby_steps_mont(prime_state &ps, uint64_t g, uint64_t x0);
void bsgs_mont_noflt(prime_state &ps, uint64_t p);
void bsgs_mont_flt(prime_state &ps, uint64_t p);
extern void (*setup_mont_noflt)(prime_state &ps, uint64_t p);
extern uint32_t (*setup_mont_flt)(prime_state &ps, uint64_t p);
extern kernel_fun bsgs_mont;

// Test support: the sizes chosen by init_bsgs, and a way to impose other
// ones (a prime_state must be made again for the new m, which must be
// <= 32767).
struct bsgs_sizes {
  uint32_t m;              // baby steps
  uint32_t M;              // giant steps
  uint32_t sieve_low;      // first subsequence exponent searched
  uint64_t sieve_range;    // m * M exponents searched
};
bsgs_sizes get_bsgs_sizes();
void set_bsgs_sizes(uint32_t baby, uint32_t giant);
