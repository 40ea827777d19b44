// Numbers that the generator hands out without a proof (base-2 probable
// primes deep in the range): a composite slipped into the blocks of a stage
// (QX_INJECT_NUMBER), one that divides a term of the sieve, runs through the
// kernels of its stage under every form and must leave every file as a run
// without it: its solutions are dropped before they are applied. Products
// of two primes above 2^20, as the base-2 pseudoprimes that may come are
// (above 2^25 where the range is sieved by the kept primes): in the 64-bit
// stage and the Montgomery stage, with one sequence and with many (the walk
// over the exponents), bases 2, 3, 5, 10 and a base that divides q, and a k
// with a factor in common with q.
#include <gtest/gtest.h>

#include <cstdlib>

#include "simd/simd_mulmod.h"
#include "testutil.h"

namespace {

uint64_t next_prime(uint64_t n) {
  n |= 1;
  while (!exact_is_prime64(n)) n += 2;
  return n;
}

// A composite q = a' * b' (the primes from a and b on) slipped into a sieve
// of base `base` with the sequence k*base^n+c that q divides at n = 1500
// (when gcd(base, q) = 1), and `more` sequences of odd k beside it (the walk
// over the exponents takes many); or, with k_shares, k a multiple of a', so
// that the batch inversion meets a k with no inverse modulo q.
struct composite_case {
  const char *name;
  uint64_t a, b;
  uint32_t base;
  int64_t c;
  int more;
  bool k_shares;
};

// Whether every term k*base^n+c of 1000 <= n <= 2000 has one prime factor
// below 50 (the program refuses such a sequence).
bool one_small_factor(uint64_t k, uint32_t base, int64_t c) {
  for (uint64_t s : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47}) {
    bool all = true;
    for (uint32_t n = 1000; n < 1000 + s && all; n++) all = exact_term_mod(k, base, n, c, s) == 0;
    if (all) return true;
  }
  return false;
}

class UnprovenNumbers : public testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override {
    if (!simd_form_available(GetParam())) GTEST_SKIP() << "no form " << simd_form_name(GetParam());
    setenv("QX_SIMD_FORM", simd_form_name(GetParam()), 1);
  }
  void TearDown() override {
    unsetenv("QX_SIMD_FORM");
    unsetenv("QX_INJECT_NUMBER");
  }
};

TEST_P(UnprovenNumbers, ACompositeHasNoEffect) {
  const uint64_t p20 = UINT64_C(1) << 20, p25 = UINT64_C(1) << 25, p26 = UINT64_C(1) << 26, p31 = UINT64_C(1) << 31;
  const composite_case cases[] = {
      {"64-bit stage", p25, p25 + 5000000, 2, 1, 0, false},
      {"Montgomery stage near 2^52", p26, p26 + 1000000, 2, 1, 0, false},
      {"Montgomery stage near 2^62", p31, p31 + 1000000, 2, 1, 0, false},
      {"near 2^62, c = -1, many sequences", p31, p31 + 1000000, 2, -1, 120, false},
      {"near 2^52, base 3, many sequences", p26, p26 + 1000000, 3, 1, 120, false},
      {"near 2^62, base 10, c = -7", p31 + 5000, p31 + 7000000, 10, -7, 20, false},
      {"a factor just above 2^20, base 5", p20, (UINT64_C(1) << 42) + 12345, 5, 1, 20, false},
      {"near 2^62, k not invertible", p31, p31 + 1000000, 2, 1, 60, true},
      {"near 2^51, the base a factor", p20, (UINT64_C(1) << 31) + 11, 0, 1, 20, false},
  };
  const uint32_t n = 1500;
  for (const composite_case &c : cases) {
    uint64_t pa = next_prime(c.a), q = pa * next_prime(c.b);
    uint32_t base = c.base ? c.base : (uint32_t)pa;
    std::vector<std::string> args = {"-p", std::to_string(q - 3000), "-P", std::to_string(q + 3000), "-n", "1000",
                                     "-N", "2000", "-f", "-m", "1"};
    uint64_t k;
    if (c.k_shares || q % base == 0) {
      k = pa * 3;
    } else {  // k*base^n + c = 0 (mod q)
      uint64_t cm = c.c < 0 ? (uint64_t)-c.c % q : q - (uint64_t)c.c % q;
      k = exact_mulmod(cm, exact_inverse(exact_powmod(base, n, q), q), q);
    }
    while (one_small_factor(k, base, c.c)) k += c.k_shares ? 2 * pa : q;
    args.push_back(seq_arg(k, base, c.c));
    for (uint64_t j = 1200; (int)args.size() < 12 + c.more; j++)
      if (!one_small_factor(j, base, c.c)) args.push_back(seq_arg(j, base, c.c));
    std::string plain = make_scratch_dir("unproven"), slipped = make_scratch_dir("unproven");
    unsetenv("QX_INJECT_NUMBER");
    run_result a = run_quorlex(args, plain);
    setenv("QX_INJECT_NUMBER", std::to_string(q).c_str(), 1);
    run_result b = run_quorlex(args, slipped);
    ASSERT_EQ(a.status, 0) << c.name << "\n" << a.err;
    ASSERT_EQ(b.status, 0) << c.name << ": q=" << q << "\n" << b.err;
    EXPECT_EQ(b.out, a.out) << c.name << ": q=" << q;
    EXPECT_EQ(read_file(slipped + "/quorlex.out"), read_file(plain + "/quorlex.out")) << c.name;
    EXPECT_EQ(file_exists(slipped + "/qxfactors.txt"), file_exists(plain + "/qxfactors.txt")) << c.name;
    if (file_exists(plain + "/qxfactors.txt")) {
      EXPECT_EQ(read_file(slipped + "/qxfactors.txt"), read_file(plain + "/qxfactors.txt")) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, UnprovenNumbers, testing::Values(SIMD_SCALAR, SIMD_AVX2, SIMD_IFMA),
                         [](const testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

}  // namespace
