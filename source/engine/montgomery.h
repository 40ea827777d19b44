// The Montgomery stage (montgomery.cpp), for primes from 2^51 to 2^64: the
// same set-up and search as the 64-bit stage with every value in Montgomery
// form (montgomery64.h). The set-up (a setup_fun, setup.h says what it
// returns) makes the prime's context in ps.mt;
// baby_steps_mont takes forms g and x0 in that context and stores forms.
#pragma once
#include <cstdint>

#include "engine/prime_state.h"

uint32_t setup_mont_noflt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup_mont_noflt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup_mont_flt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup_mont_flt_bigkc(prime_state &ps, uint64_t p);
uint32_t baby_steps_mont(prime_state &ps, uint64_t g, uint64_t x0);
void bsgs_mont_noflt(prime_state &ps, uint64_t p);
void bsgs_mont_flt(prime_state &ps, uint64_t p);
