// The out-of-line part of the 64-bit Montgomery arithmetic: the inverse of a
// Montgomery form, through the extended Euclid of the 64-bit number theory.
#include "arith/montgomery64.h"

#include "arith/arithmetic64.h"

uint64_t mont_inverse(const mont64 &c, uint64_t a) {
  if (a == 0) return 0;
  return mont_mul(c, invmod64(a, c.p), c.r3);
}
