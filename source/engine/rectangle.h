// The kernel of a rectangle of terms without a table of them: every k of
// k_min .. k_max that b does not divide (k*b^n+c with b | k is the term
// (k/b)*b^(n+1)+c), every n of n_min .. n_max and each c of a list, for one
// base b. For a prime p it finds every term that p divides, in memory that
// does not grow with the rectangle and at a cost that does not grow with
// the number of k: it walks t_n = -c*b^(-n) mod p over the exponents as the
// walk of many sequences does (walk.h) and asks whether t_n (or t_n + j*p,
// for p <= k_max) lies in k_min .. k_max. Where k_max*b^(span-1) is far
// below p, one product by b^(-span) covers span exponents: only a t_n at
// most that bound can stand for a k at one of them.
#pragma once
#include <cstdint>
#include <vector>

#include "simd/simd_mulmod.h"
#include "simd/walk_rows.h"

// The rectangle: b >= 2, 1 <= k_min <= k_max < 2^63, n_min <= n_max, each
// |c| < 2^31, nonzero and prime to b (so that a prime of b divides no term
// but those of n = 0).
struct rectangle {
  uint32_t base = 2;
  std::vector<int64_t> c;
  uint64_t k_min = 1, k_max = 1;
  uint32_t n_min = 0, n_max = 0;
};

// One term k*b^n+c[ci] that the prime with index `prime` in its block
// divides; equals_p: the term is that prime itself (a prime term, which its
// own value does not remove).
struct rect_solution {
  uint64_t k;
  uint32_t prime;
  uint32_t ci;
  uint32_t n;
  bool equals_p;
};

// The slack of the AVX-512 form's steps (rectangle_state::slack): with 5,000
// k and 6e6 n at 1e15, 22,400 ns a prime against 30,000 with the walk's 9
// (three exponents a step fewer, a row with a value to record 8 times rarer).
const uint32_t SLACK_IFMA = 12;

// The most solutions rectangle_prime appends at one call, by default.
const size_t RECT_PART_MAX = size_t(1) << 20;

// A sieving thread's state for one rectangle, which must outlive it: the
// vector form of the steps with its rows (those of the walk, walk_rows.h)
// and the solutions found.
struct rectangle_state {
  const rectangle *rect = nullptr;
  simd_form form = SIMD_SCALAR;
  walk_rows_fn rows_32 = nullptr, rows_64 = nullptr, rows_mont = nullptr;  // null: the scalar rows
  uint64_t vec_limit = 0;    // rows_64 takes the primes below it
  // A step covers span exponents where k_max*b^(span-1) <= p/2^slack: the
  // walk's WALK_SLACK (walk.h), or SLACK_IFMA in the AVX-512 form, whose
  // rows cost less than a row with a value to record.
  uint32_t slack = 0;
  uint32_t prime_index = 0;  // the tag of the solutions of the prime sieved
  std::vector<rect_solution> found;
  // The most solutions one call appends (at least 2): RECT_PART_MAX, 24 MB.
  size_t part_max = RECT_PART_MAX;
  // Where the prime's next part begins: its c (index), exponent and k (0:
  // the first of its class), while `on`.
  struct cursor {
    uint64_t p = 0;
    uint32_t ci = 0;
    uint64_t n = 0, k = 0;
    bool on = false;
  } at;

  // The state for the rectangle in the fastest form this processor has.
  explicit rectangle_state(const rectangle &r);
  // Another form (an available one): the tests' and the bench's.
  void set_form(simd_form f);
};

// Appends to st.found, tagged with st.prime_index, every term of the
// rectangle that the prime p (any prime below 2^64) divides: for each c in
// turn, by increasing n and within one n by increasing k. They come in parts
// of at most st.part_max: false when the call stopped with a part, and the
// next call for the same p (st.found emptied or not) appends the next; true
// when p is done.
bool rectangle_prime(rectangle_state &st, uint64_t p);
