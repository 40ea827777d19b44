// The constants of the products by a fixed factor (one 128-bit division).
#include "simd/mulmod8_fixed.h"

#include "simd/mont_word.h"

typedef unsigned __int128 u128;

// floor(f*2^64/p) for f < p (the quotient fits 64 bits): on x86-64 one
// divide instruction, against the library's general 128-bit division (its
// calls were 2-4% of a prime of the Montgomery stage with one sequence).
static inline uint64_t quotient_2_64(uint64_t f, uint64_t p) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (f < p) {
    uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"((uint64_t)0), "d"(f), "rm"(p) : "cc");
    return q;
  }
#endif
  return (uint64_t)(((u128)f << 64) / p);
}

void mulmod8_fixed_init(mulmod8_fixed &c, uint64_t f, uint64_t p) {
  c.f = f;
  c.p = p;
  // one 128-bit division (it was three, a tenth of the per-prime set-up of a
  // sieve of one sequence): floor(floor(f*2^64/p) / 2^k) = floor(f*2^(64-k)/p)
  c.shoup64 = quotient_2_64(f, p);
  c.shoup52 = p <= ((uint64_t)1 << 51) ? c.shoup64 >> 12 : 0;
  c.shoup32 = p <= UINT32_MAX ? c.shoup64 >> 32 : 0;
  c.f_over_p = (double)f / (double)p;
  c.f2 = c.shoup52_2 = 0;
  c.fm = c.pinv = c.fmpinv = c.fm2 = c.fm2pinv = c.shoup64_2 = 0;
  c.f4 = c.shoup64_4 = c.fm4 = c.fm4pinv = 0;
  if (p > UINT32_MAX && (p & 1)) {
    // f*2^64 - shoup64*p is f*2^64 mod p, below p: its low word is the
    // remainder (f < p keeps the quotient in 64 bits for every p < 2^64)
    c.fm = (uint64_t)0 - c.shoup64 * p;
    c.pinv = mont_word::inverse_2_64(p);
    c.fmpinv = c.fm * c.pinv;
  }
}

void mulmod8_fixed_vector(mulmod8_fixed &c, uint64_t f, uint64_t p, double scale52) {
  c = mulmod8_fixed{};
  c.f = f;
  c.p = p;
  // floor(f*2^52/p): the estimate is within 2 of it (f*scale52 < 2^52 with
  // two roundings), the remainder f*2^52 - q*p puts it right
  uint64_t q = (uint64_t)((double)f * scale52);
  __int128 r = ((__int128)f << 52) - (__int128)q * p;
  for (; r < 0; r += p) q--;
  for (; r >= (__int128)p; r -= p) q++;
  c.shoup52 = q;
  c.shoup32 = p <= UINT32_MAX ? q >> 20 : 0;  // floor(floor(f*2^52/p) / 2^20)
  c.f_over_p = (double)f / (double)p;
}

void mulmod8_fixed_square(mulmod8_fixed &c, uint64_t f2) {
  if (f2 == 0) return;
  c.f2 = f2;
  if (c.pinv != 0) {
    // fm*fm*2^-64 mod p = f^2*2^64 mod p, by one Montgomery reduction
    c.fm2 = mont_word::product(c.fm, c.fm, c.p, c.pinv);
    c.fm2pinv = c.fm2 * c.pinv;
  }
  // floor(f2*2^64/p)*p + fm2 = f2*2^64, so modulo 2^64 the quotient is
  // -fm2*pinv: no division where the Montgomery constants are there
  if (c.p < ((uint64_t)1 << 63)) c.shoup64_2 = c.pinv != 0 ? 0 - c.fm2pinv : quotient_2_64(f2, c.p);
  if (c.p <= ((uint64_t)1 << 51)) c.shoup52_2 = c.shoup64_2 >> 12;
  if (c.p > ((uint64_t)1 << 51) && c.p < ((uint64_t)1 << 63)) {  // the steps of simd_mont.h alone use them
    c.fm4 = mont_word::product(c.fm2, c.fm2, c.p, c.pinv);
    c.fm4pinv = c.fm4 * c.pinv;
    c.f4 = mont_word::product(c.fm4, 1, c.p, c.pinv);  // out of the Montgomery form
    c.shoup64_4 = 0 - c.fm4pinv;  // as shoup64_2
  }
}
