// Batch modular inversion (Montgomery's trick): the inverses of n residues
// modulo a prime p from one modular inverse and about three multiplications
// per residue, for any width of residue given its multiplication and inverse.
#pragma once
#include <cstddef>

// tc[c] = run[c]^-1 for c < K, from one inverse of the product of all K
// (2*(K - 1) products more).
template <size_t K, typename T, typename Mul, typename Inv>
inline void chain_inverses(const T *run, T *tc, Mul mul, Inv inv) {
  T pre[K];
  pre[0] = run[0];
  for (size_t c = 1; c < K; c++) pre[c] = mul(pre[c - 1], run[c]);
  T t = inv(pre[K - 1]);
  for (size_t c = K - 1; c > 0; c--) {
    tc[c] = mul(t, pre[c - 1]);
    t = mul(t, run[c]);
  }
  tc[0] = t;
}

// The inverses with the running products in K interleaved chains (residue i
// in chain i mod K), joined by one inverse; mul is called at most
// 3*(nonzero residues) - 3 + 3*(K - 1) times. See batch_inverse. The walks
// go a group of K residues at a time, each chain's state (running product,
// first residue, inverse) in a register of its own: indexed by i mod K they
// lay in memory, and each product waited on a store and a load (a fifth of
// the set-up with 100 sequences).
template <size_t K, typename T, typename Mul, typename Inv>
void batch_inverse_chains(const T *a, T *out, size_t n, Mul mul, Inv inv, T one) {
  // out[i] = the product of the nonzero a[j], j <= i, of i's chain (one when
  // there is none).
  T run[K];
  size_t first[K];  // the index of the chain's first nonzero residue, n when none
  for (size_t c = 0; c < K; c++) {
    run[c] = one;
    first[c] = n;
  }
  auto forward = [&](size_t c, size_t i) {
    T x = a[i];
    if (x != T(0)) {
      run[c] = first[c] < n ? mul(run[c], x) : x;
      if (first[c] == n) first[c] = i;
    }
    out[i] = run[c];
  };
  size_t full = n / K * K;
  for (size_t i = 0; i < full; i += K) {
#pragma GCC unroll 8
    for (size_t c = 0; c < K; c++) forward(c, i + c);
  }
#pragma GCC unroll 8
  for (size_t c = 0; c < K; c++)
    if (full + c < n) forward(c, full + c);
  bool any = false;
  for (size_t c = 0; c < K; c++) any |= first[c] < n;
  if (!any) {
    for (size_t i = 0; i < n; i++) out[i] = T(0);
    return;
  }
  T tc[K];
  chain_inverses<K>(run, tc, mul, inv);
  // Walking back, tc[c] is the inverse of the product of the nonzero a[j],
  // j <= i, of chain c; out[i - K] still holds the product of those before i.
  auto back = [&](size_t c, size_t i) {
    T x = a[i];
    if (x == T(0)) {
      out[i] = T(0);
    } else if (i == first[c]) {
      out[i] = tc[c];
    } else {
      out[i] = mul(tc[c], out[i - K]);
      tc[c] = mul(tc[c], x);
    }
  };
#pragma GCC unroll 8
  for (size_t k = 0; k < K; k++)
    if (full + K - 1 - k < n) back(K - 1 - k, full + K - 1 - k);
  for (size_t i = full; i > 0; i -= K) {
#pragma GCC unroll 8
    for (size_t k = 0; k < K; k++) back(K - 1 - k, i - 1 - k);
  }
}

// out[i] = a[i]^-1 mod p for i < n, where every a[i] < p and p is prime (every
// nonzero a[i] must be invertible). A residue 0 (p divides the value it stands
// for) gives 0 and leaves the others exact: it is left out of the running
// products. mul(x, y) is x*y mod p for x, y < p; inv(x) the inverse of a
// nonzero x; one is the residue 1 in the representation mul and inv use.
// inv is called once, or not at all when every a[i] is 0. out must not
// overlap a (out holds the running products first). Below 32 residues one
// chain (mul at most 3n - 3 times); from 32 on four, since one chain is a run
// of dependent products whose latency cost 7% of a prime with 100 sequences
// (mul at most 3n + 9 times).
template <typename T, typename Mul, typename Inv>
void batch_inverse(const T *a, T *out, size_t n, Mul mul, Inv inv, T one = T(1)) {
  if (n >= 32)
    batch_inverse_chains<4>(a, out, n, mul, inv, one);
  else
    batch_inverse_chains<1>(a, out, n, mul, inv, one);
}
