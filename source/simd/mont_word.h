// One word of Montgomery arithmetic (R = 2^64, odd p): p^-1 mod 2^64 and the
// reduction of a 128-bit product, shared by the scalar Montgomery context
// (arith/montgomery64.h) and the vector forms' scalar constants and
// references (mulmod8_fixed, sprp_lanes).
#pragma once
#include <cstdint>

namespace mont_word {

// p^-1 mod 2^64 for odd p by Newton's iteration: 3*p XOR 2 is right to 5
// bits, and each step doubles the number of right bits (5, 10, 20, 40, 80).
constexpr uint64_t inverse_2_64(uint64_t p) {
  uint64_t x = (3 * p) ^ 2;
  for (int i = 0; i < 4; i++) x *= 2 - p * x;
  return x;
}

// (H*2^64 + L) * R^-1 mod p for H < p.
inline uint64_t redc(uint64_t h, uint64_t l, uint64_t p, uint64_t pinv) {
  uint64_t m = l * pinv;
  uint64_t mh = (uint64_t)(((unsigned __int128)m * p) >> 64);
  uint64_t r = h - mh;
  return h < mh ? r + p : r;
}

// a*b*R^-1 mod p for a*b < p*2^64 (a, b < p, say).
inline uint64_t product(uint64_t a, uint64_t b, uint64_t p, uint64_t pinv) {
  unsigned __int128 t = (unsigned __int128)a * b;
  return redc((uint64_t)(t >> 64), (uint64_t)t, p, pinv);
}

}  // namespace mont_word
