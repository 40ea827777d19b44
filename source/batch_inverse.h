// Batch modular inversion (Montgomery's trick): the inverses of n residues
// modulo a prime p from one modular inverse and about three multiplications
// per residue, for any width of residue given its multiplication and inverse.
#pragma once
#include <cstddef>

// out[i] = a[i]^-1 mod p for i < n, where every a[i] < p and p is prime (every
// nonzero a[i] must be invertible). A residue 0 (p divides the value it stands
// for) gives 0 and leaves the others exact: it is left out of the running
// products. mul(x, y) is x*y mod p for x, y < p; inv(x) the inverse of a
// nonzero x; one is the residue 1 in the representation mul and inv use.
// inv is called once, or not at all when every a[i] is 0; mul at most 3n - 3
// times. out must not overlap a (out holds the running products first).
template <typename T, typename Mul, typename Inv>
void batch_inverse(const T *a, T *out, size_t n, Mul mul, Inv inv, T one = T(1)) {
  // out[i] = the product of the nonzero a[0..i], one while there is none.
  size_t first = n;  // the index of the first nonzero a[i]
  T run = one;
  for (size_t i = 0; i < n; i++) {
    if (a[i] != T(0)) {
      run = first < n ? mul(run, a[i]) : a[i];
      if (first == n) first = i;
    }
    out[i] = run;
  }
  if (first == n) {
    for (size_t i = 0; i < n; i++) out[i] = T(0);
    return;
  }
  // Walking back, t is the inverse of the product of the nonzero a[0..i]; for
  // i > first, out[i - 1] still holds the product of those before i.
  T t = inv(run);
  for (size_t i = n - 1; i > first; i--) {
    T x = a[i];
    if (x == T(0)) {
      out[i] = T(0);
      continue;
    }
    out[i] = mul(t, out[i - 1]);
    t = mul(t, x);
  }
  out[first] = t;
  for (size_t i = 0; i < first; i++) out[i] = T(0);
}
