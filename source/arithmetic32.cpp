// 32-bit number theory of the sieve: modular powers and inverses for every
// prime of the 32-bit stage, Jacobi symbols for the residue filters, gcd and
// integer powers for the subsequence builder.
#include "arithmetic32.h"

uint32_t powmod32(uint32_t a, uint32_t n, uint32_t p) {
  uint32_t result = (n & 1) ? a : 1;
  for (n >>= 1; n > 0; n >>= 1) {
    a = mulmod32(a, a, p);
    if (n & 1)
      result = mulmod32(result, a, p);
  }
  return result;
}

uint32_t invmod32(uint32_t a, uint32_t p) {
  if (a <= 2) {
    if (a < 2)
      return a;
    return p / 2 + (p & 1);  // (p + 1) / 2 without wrapping at p = 2^32 - 1
  }
  uint32_t q = p / a, r = p % a;
  if (r <= 1)
    return p - q;

  // Euclid on (a, r) keeping only the cofactor of a: x*a = +-v (mod p),
  // the sign alternating with each step.
  uint32_t x_prev = 1, x = q, u = a, v = r, x_new;
  bool odd = false;
  for (;;) {
    // Quotients are mostly small: subtract up to nine times before dividing.
    uint32_t t = 1, w = u - v;
    while (w >= v) {
      if (t == 9) {
        t = u / v;
        w = u % v;
        break;
      }
      w -= v;
      t++;
    }
    x_new = t * x + x_prev;
    odd = !odd;
    if (w <= 1)
      break;
    u = v;
    v = w;
    x_prev = x;
    x = x_new;
  }
  return odd ? x_new : p - x_new;
}

int legendre32(uint32_t a, uint32_t n) {
  int s = 1;
  while (a != 0) {
    while ((a & 1) == 0) {
      a >>= 1;
      if ((n & 7) == 3 || (n & 7) == 5)
        s = -s;
    }
    if ((a & 3) == 3 && (n & 3) == 3)
      s = -s;
    uint32_t t = n % a;
    n = a;
    a = t;
  }
  return n == 1 ? s : 0;
}

uint32_t gcd32(uint32_t a, uint32_t b) {
  while (b != 0) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

uint32_t pow32(uint32_t a, uint32_t n) {
  uint32_t result = 1;
  for (; n > 0; n >>= 1) {
    if (n & 1)
      result *= a;
    a *= a;
  }
  return result;
}
