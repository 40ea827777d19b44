// Numbers that the generator hands out without a proof (base-2 probable
// primes deep in the range): a composite slipped into the blocks of a stage
// (QX_INJECT_NUMBER), one that divides a term of the sieve, runs through the
// kernels of its stage under every form and must leave every file as a run
// without it: its solutions are dropped before they are applied. Products
// of two primes above 2^25, as the base-2 pseudoprimes that may come are:
// in the 64-bit stage, and in the Montgomery stage near 2^52 and 2^62.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>

#include "simd/simd_mulmod.h"
#include "testutil.h"

namespace {

uint64_t next_prime(uint64_t n) {
  n |= 1;
  while (!exact_is_prime64(n)) n += 2;
  return n;
}

struct composite_case {
  const char *name;
  uint64_t a, b;  // its two prime factors start from these
};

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
  const composite_case cases[] = {
      {"64-bit stage", UINT64_C(1) << 25, (UINT64_C(1) << 25) + 5000000},
      {"Montgomery stage near 2^52", UINT64_C(1) << 26, (UINT64_C(1) << 26) + 1000000},
      {"Montgomery stage near 2^62", UINT64_C(1) << 31, (UINT64_C(1) << 31) + 1000000},
  };
  const uint32_t n = 1500;
  for (const composite_case &c : cases) {
    uint64_t q = next_prime(c.a) * next_prime(c.b);
    // k*2^n+1 = 0 (mod q): k = -1/2^n.
    uint64_t k = q - exact_inverse(exact_powmod(2, n, q), q);
    char seq[64];
    snprintf(seq, sizeof seq, "%" PRIu64 "*2^n+1", k);
    std::vector<std::string> args = {"-p", std::to_string(q - 3000), "-P", std::to_string(q + 3000), "-n", "1000",
                                     "-N", "2000", "-f", "-m", "1", seq};
    std::string plain = make_scratch_dir("unproven"), slipped = make_scratch_dir("unproven");
    unsetenv("QX_INJECT_NUMBER");
    run_result a = run_quorlex(args, plain);
    setenv("QX_INJECT_NUMBER", std::to_string(q).c_str(), 1);
    run_result b = run_quorlex(args, slipped);
    ASSERT_EQ(a.status, 0) << c.name << "\n" << a.err;
    ASSERT_EQ(b.status, 0) << c.name << "\n" << b.err;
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
