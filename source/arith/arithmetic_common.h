// The width-independent bodies of the modular inverse and the Jacobi symbol,
// written once over the integer types and instantiated by arithmetic32.cpp
// and arithmetic64.cpp for their 32-bit, 64-bit and mixed forms. Internal to
// those two files: callers use the named functions of their headers.
#pragma once
#include <cstdint>

// Euclid's algorithm on (u, v), u > v > 1, keeping only the cofactor of the
// number being inverted: x*a = +-v (mod p), the sign alternating with each
// step. Remainders are of type R, cofactors of type X, so a mixed form can
// divide in 32 bits while its cofactors grow to 64.
template <typename R, typename X>
inline X euclid_inverse(R u, R v, X x_prev, X x, X p) {
  X x_new;
  bool odd = false;
  for (;;) {
    // Quotients are mostly small: subtract up to nine times before dividing.
    R t = 1, w = u - v;
    while (w >= v) {
      if (t == 9) {
        t = u / v;
        w = u % v;
        break;
      }
      w -= v;
      t++;
    }
    x_new = (X)t * x + x_prev;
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

// The inverse of a modulo p for 0 < a < p, gcd(a, p) = 1; 0 for a = 0. The
// first remainder p mod a fits the type R of a, the cofactors need X.
template <typename R, typename X>
inline X invmod_any(R a, X p) {
  if (a <= 2) {
    if (a < 2)
      return a;
    return p / 2 + (p & 1);  // (p + 1) / 2 without wrapping at the top of X
  }
  X q = p / a;
  R r = (R)(p % a);
  if (r <= 1)
    return p - q;
  return euclid_inverse<R, X>(a, r, 1, q, p);
}

// One step of the Jacobi symbol (a/n), a > 0: takes the factors 2 out of a
// and applies their sign, then the sign of quadratic reciprocity for
// swapping a and n (which the caller does).
template <typename A, typename N>
inline void jacobi_step(A &a, N n, int &s) {
  while ((a & 1) == 0) {
    a >>= 1;
    if ((n & 7) == 3 || (n & 7) == 5)
      s = -s;
  }
  if ((a & 3) == 3 && (n & 3) == 3)
    s = -s;
}

// Runs the Jacobi recursion on (a/n) down to a = 0, multiplying s by the
// signs on the way; returns the last n (1 exactly when gcd(a, n) = 1).
template <typename T>
inline T jacobi_reduce(T a, T n, int &s) {
  while (a != 0) {
    jacobi_step(a, n, s);
    T t = n % a;
    n = a;
    a = t;
  }
  return n;
}

// gcd(a, b) by remainders; gcd(a, 0) = a.
template <typename T>
inline T gcd_any(T a, T b) {
  while (b != 0) {
    T t = a % b;
    a = b;
    b = t;
  }
  return a;
}
