// 32-bit number theory of the sieve: modular powers and inverses for every
// prime of the 32-bit stage, Jacobi symbols for the residue filters, gcd, and
// a power wrapping modulo 2^32 that only the tests use.
#include "arith/arithmetic32.h"

#include "arith/arithmetic_common.h"

uint32_t powmod32(uint32_t a, uint32_t n, uint32_t p) {
  uint32_t result = (n & 1) ? a : 1;
  if (n < 2) return result;
  const barrett32 br(p);
  for (n >>= 1; n > 0; n >>= 1) {
    a = br.mul(a, a);
    if (n & 1)
      result = br.mul(result, a);
  }
  return result;
}

uint32_t invmod32(uint32_t a, uint32_t p) { return invmod_any<uint32_t, uint32_t>(a, p); }

int legendre32(uint32_t a, uint32_t n) {
  int s = 1;
  return jacobi_reduce<uint32_t>(a, n, s) == 1 ? s : 0;
}

uint32_t gcd32(uint32_t a, uint32_t b) { return gcd_any<uint32_t>(a, b); }

uint32_t pow32(uint32_t a, uint32_t n) {
  uint32_t result = 1;
  for (; n > 0; n >>= 1) {
    if (n & 1)
      result *= a;
    a *= a;
  }
  return result;
}
