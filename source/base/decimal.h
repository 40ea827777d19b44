// Decimal text of integers without the C library's formatted output: the
// same characters as printf's %u, %llu, %lld and %+lld, written at a pointer
// into a buffer with room for them (20 digits and a sign at most), for the
// writers of sieve files, which print several numbers for every term.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace decimal {

namespace detail {
inline const char *pairs() {
  static const char text[201] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  return text;
}

inline int digits32(uint32_t v) {
  if (v < 100000) return v < 100 ? (v < 10 ? 1 : 2) : v < 1000 ? 3 : v < 10000 ? 4 : 5;
  return v < 10000000 ? (v < 1000000 ? 6 : 7) : v < 100000000 ? 8 : v < 1000000000 ? 9 : 10;
}

// The digits of v, the last one just before end.
inline void put_digits32(char *end, uint32_t v) {
  const char *pairs = detail::pairs();
  while (v >= 100) {
    uint32_t r = v % 100;
    v /= 100;
    end -= 2;
    memcpy(end, pairs + 2 * r, 2);
  }
  if (v >= 10)
    memcpy(end - 2, pairs + 2 * v, 2);
  else
    end[-1] = (char)('0' + v);
}
}  // namespace detail

// The digits of v at p; returns the end of the text.
inline char *put_u32(char *p, uint32_t v) {
  char *end = p + detail::digits32(v);
  detail::put_digits32(end, v);
  return end;
}

inline char *put_u64(char *p, uint64_t v) {
  if (v <= UINT32_MAX) return put_u32(p, (uint32_t)v);
  // The digits above the last eight (at most 12, themselves split the same
  // way when they exceed 32 bits), then those eight, zero-padded.
  uint64_t high = v / 100000000;
  uint32_t low = (uint32_t)(v % 100000000);
  char *q = high <= UINT32_MAX ? put_u32(p, (uint32_t)high) : put_u64(p, high);
  const char *pairs = detail::pairs();
  for (int i = 6; i >= 0; i -= 2) {
    memcpy(q + i, pairs + 2 * (low % 100), 2);
    low /= 100;
  }
  return q + 8;
}

// As %lld: a minus sign before a negative value; INT64_MIN in full.
inline char *put_i64(char *p, int64_t v) {
  if (v < 0) {
    *p++ = '-';
    return put_u64(p, (uint64_t)0 - (uint64_t)v);
  }
  return put_u64(p, (uint64_t)v);
}

// As %+lld: a plus sign before zero and every positive value.
inline char *put_signed_i64(char *p, int64_t v) {
  if (v >= 0) {
    *p++ = '+';
    return put_u64(p, (uint64_t)v);
  }
  return put_i64(p, v);
}

// The text of a u32 that mostly rises by small steps (the exponents of one
// sequence, written in increasing order). The text of up to 8 digits is
// kept in a register from step to step as the bytes of a u64, the last
// digit in the low byte, each digit d held as d + 246: a step below 100
// adds its units to the low byte and its tens to the next, and the carry of
// a digit that passes 9 runs up by itself (the byte wraps to the new digit,
// which takes its 246 again). No branch guesses at the step or the
// carries, which in a sparse sequence fail often enough to cost more than
// the digits. After a larger step, or when the number of digits grows, the
// digits are made at once in the lanes of a u64; a number of 9 digits or
// more is written by put_u32. put writes 8 bytes at p at least (the text,
// then bytes of no meaning) and returns the text's end.
class rising_u32 {
  uint32_t v_ = 0;
  int len_ = 0;        // digits kept, 1 .. 8; 0: no text kept
  uint64_t x_ = 0;     // the digits kept, the last in the low byte, each + 246; 0 above them
  uint64_t mask_ = 0;  // the bytes of the len_ digits

  static constexpr uint64_t ONES = UINT64_C(0x0101010101010101);

 public:
  char *put(char *p, uint32_t n) {
    uint32_t step = n - v_;  // huge when n < v_
    v_ = n;
    // The commonest step of a dense sequence: the last digit alone grows
    // (d + 246 + step stays in its byte). Without this path a file of steps
    // of 1 took twice the time a term (2.3 ns against 1.1).
    if (step < 10 && len_ != 0 && (x_ & 0xFF) + step < 256) {
      x_ += step;
      return text(p, x_);
    }
    if (step < 100 && len_ != 0) {
      uint32_t tens = (step * 205) >> 11;  // step / 10 for step < 1029
      uint64_t x = x_ + (step - 10 * tens) + ((uint64_t)tens << 8);
      if ((x & ~mask_) == 0 && x >= x_) {  // as many digits as before (8 digits: no carry out of the u64)
        x += ((~x & mask_ & (ONES << 7)) >> 7) * 246;  // the wrapped digits take their 246 again
        x_ = x;
        return text(p, x);
      }
    }
    if (n - 1 < 99999999u) {
      // 1 .. 99999999: the digits at once, and kept
      uint64_t w = digits8(n);
      int zeros = std::countr_zero(w) >> 3;  // the leading zero digits, in the low bytes
      len_ = 8 - zeros;
      mask_ = UINT64_MAX >> (8 * zeros);
      x_ = (__builtin_bswap64(w) & mask_) + (246 * ONES & mask_);
      return text(p, x_);
    }
    len_ = 0;
    return put_u32(p, n);
  }

 private:
  // The text of the digits x (in the kept form) at p, first digit first.
  char *text(char *p, uint64_t x) const {
    uint64_t ascii = x - ((246 - '0') * ONES & mask_);  // no byte borrows: each is 246 or more
    uint64_t out = __builtin_bswap64(ascii) >> (64 - 8 * len_);
    memcpy(p, &out, 8);
    return p + len_;
  }

  // The 8 decimal digits of n < 10^8 as the values 0..9 of the bytes of a
  // u64, the first digit in the low byte: n split in two halves of 4
  // digits, each in two of 2, each in two digits, every split by a product
  // and a shift in the lanes at once.
  static uint64_t digits8(uint32_t n) {
    uint64_t v = (n / 10000) | ((uint64_t)(n % 10000) << 32);
    uint64_t q = ((v * 5243) >> 19) & UINT64_C(0x0000007F0000007F);  // x / 100 for x < 10^4
    v = q | ((v - q * 100) << 16);
    uint64_t t = ((v * 103) >> 10) & UINT64_C(0x000F000F000F000F);  // x / 10 for x < 100
    return t | ((v - t * 10) << 8);
  }
};

// The longest text these write: a sign and 20 digits.
constexpr int MAX_CHARS = 21;

}  // namespace decimal
