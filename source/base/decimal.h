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
// sequence, written in increasing order): a step below 10 adds to the last
// digit of the text kept from the call before and carries. The text is kept
// as the bytes of one u64 (8 digits at most), in a register from step to
// step: kept as chars and copied out, each copy waited for the byte stores
// before it (a load that store forwarding cannot serve), which cost more
// than the digits saved. After a larger step (a sparse sequence) the
// digits are made at once in the lanes of a u64 and kept (up to 8 of them;
// a larger number is written by put_u32 and not kept). put writes 8
// bytes at p at least (the text, then bytes of no meaning) and returns the
// text's end.
class rising_u32 {
  uint32_t v_ = 0;
  int len_ = 0;    // 0: no text kept
  int shift_ = 0;  // 8*(len_ - 1): the last digit's byte
  uint64_t w_ = 0;

 public:
  char *put(char *p, uint32_t n) {
    uint32_t step = n - v_;  // huge when n < v_
    if (step < 10 && len_ != 0 && add(step)) {
      v_ = n;
      memcpy(p, &w_, 8);
      return p + len_;
    }
    v_ = n;
    if (n - 1 < 99999999u) {
      // 1 .. 99999999: the digits at once, and kept
      uint64_t w = digits8(n);
      int zeros = std::countr_zero(w) >> 3;  // the leading zero digits, in the low bytes
      w_ = (w + UINT64_C(0x3030303030303030)) >> (8 * zeros);
      len_ = 8 - zeros;
      shift_ = 8 * (len_ - 1);
      memcpy(p, &w_, 8);
      return p + len_;
    }
    len_ = 0;
    return put_u32(p, n);
  }

 private:
  // The 8 decimal digits of n < 10^8 as the values 0..9 of the bytes of a
  // u64, the first digit in the low byte (in memory order on a little-endian
  // machine): n split in two halves of 4 digits, each in two of 2, each in
  // two digits, every split by a product and a shift in the lanes at once.
  static uint64_t digits8(uint32_t n) {
    uint64_t v = (n / 10000) | ((uint64_t)(n % 10000) << 32);
    uint64_t q = ((v * 5243) >> 19) & UINT64_C(0x0000007F0000007F);  // x / 100 for x < 10^4
    v = q | ((v - q * 100) << 16);
    uint64_t t = ((v * 103) >> 10) & UINT64_C(0x000F000F000F000F);  // x / 10 for x < 100
    return t | ((v - t * 10) << 8);
  }

  // Adds step < 10 to the text; false when the number of digits grows. A
  // digit byte stays below 256 ('9' + 9), so the sum and each carry stay in
  // their bytes.
  bool add(uint32_t step) {
    uint64_t w = w_ + ((uint64_t)step << shift_);
    if ((w >> shift_ & 0xFF) > '9') {
      for (int i = shift_; (w >> i & 0xFF) > '9'; i -= 8) {
        w -= (uint64_t)10 << i;
        if (i == 0) return false;
        w += (uint64_t)1 << (i - 8);
      }
    }
    w_ = w;
    return true;
  }
};

// The longest text these write: a sign and 20 digits.
constexpr int MAX_CHARS = 21;

}  // namespace decimal
