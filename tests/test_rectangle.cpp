// The rectangle's kernel (engine/rectangle.h): for every prime, every c and
// every form of the steps, its solutions are those of a brute-force
// division of every term k*b^n+c of the rectangle, in order (by c, n, k),
// a term equal to the prime flagged. Hand-made rectangles at the edges
// first (small primes at or below k_max, p dividing b or c, terms equal to
// p, k near 2^62, the ranges of the 32-bit, 64-bit and Montgomery
// arithmetic and of the forms' products), then random ones from a fixed
// seed.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arith/arithmetic64.h"
#include "engine/rectangle.h"
#include "simd/simd_mont.h"
#include "simd/simd_mulmod.h"
#include "testutil.h"

namespace {

typedef std::vector<rect_solution> solutions;

// Whether k*b^n+c equals p, in exact integers.
bool equals(uint64_t k, uint32_t b, uint64_t n, int64_t c, uint64_t p) {
  unsigned __int128 v = k;
  for (uint64_t i = 0; i < n; i++) {
    v *= b;
    if (v >> 70) return false;
  }
  return (__int128)v + c == (__int128)p;
}

// Every term of the rectangle, k by k for each n: the residue of
// k*b^n+c grows by b^n mod p from one k to the next.
solutions oracle(const rectangle &r, uint64_t p) {
  solutions out;
  for (uint32_t ci = 0; ci < r.c.size(); ci++) {
    const int64_t c = r.c[ci];
    const uint64_t cm = c < 0 ? (p - ((uint64_t)0 - (uint64_t)c) % p) % p : (uint64_t)c % p;
    for (uint64_t n = r.n_min; n <= r.n_max; n++) {
      const uint64_t bn = exact_powmod(r.base, n, p);
      uint64_t a = (uint64_t)(((unsigned __int128)exact_mulmod(r.k_min % p, bn, p) + cm) % p);
      for (uint64_t k = r.k_min;; k++) {
        if (a == 0 && k % r.base != 0) out.push_back(rect_solution{k, 3, ci, (uint32_t)n, equals(k, r.base, n, c, p)});
        if (k == r.k_max) break;
        a = (uint64_t)(((unsigned __int128)a + bn) % p);
      }
    }
  }
  return out;
}

bool same(const rect_solution &a, const rect_solution &b) {
  return a.k == b.k && a.prime == b.prime && a.ci == b.ci && a.n == b.n && a.equals_p == b.equals_p;
}

std::string show(const rectangle &r, const rect_solution &s) {
  std::ostringstream o;
  o << s.k << "*" << r.base << "^" << s.n << (r.c[s.ci] < 0 ? "" : "+") << r.c[s.ci] << (s.equals_p ? " (=p)" : "")
    << " tag " << s.prime;
  return o.str();
}

std::string describe(const char *name, const rectangle &r, uint64_t p, simd_form form) {
  std::ostringstream o;
  o << name << ": b=" << r.base << " c={";
  for (int64_t c : r.c) o << c << ",";
  o << "} k=" << r.k_min << ".." << r.k_max << " n=" << r.n_min << ".." << r.n_max << " p=" << p << " form "
    << simd_form_name(form);
  return o.str();
}

// The first difference of two lists of solutions, "" when they agree.
std::string difference(const rectangle &r, const solutions &got, const solutions &want) {
  for (size_t i = 0; i < got.size() || i < want.size(); i++) {
    if (i < got.size() && i < want.size() && same(got[i], want[i])) continue;
    std::ostringstream o;
    o << "solution " << i << " of " << got.size() << " (want " << want.size() << "): got "
      << (i < got.size() ? show(r, got[i]) : "none") << ", want " << (i < want.size() ? show(r, want[i]) : "none");
    return o.str();
  }
  return "";
}

// count primes from `from` on (those below 2^64).
std::vector<uint64_t> primes_from(uint64_t from, int count) {
  std::vector<uint64_t> out;
  for (uint64_t p = from; (int)out.size() < count && p >= from; p++)
    if (exact_is_prime64(p)) out.push_back(p);
  return out;
}

std::vector<uint64_t> join(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> out;
  for (auto &v : parts) out.insert(out.end(), v.begin(), v.end());
  return out;
}

struct RectCase {
  std::string name;
  rectangle r;
  std::vector<uint64_t> primes;
};

rectangle make(uint32_t b, std::vector<int64_t> c, uint64_t k0, uint64_t k1, uint32_t n0, uint32_t n1) {
  rectangle r;
  r.base = b;
  r.c = std::move(c);
  r.k_min = k0;
  r.k_max = k1;
  r.n_min = n0;
  r.n_max = n1;
  return r;
}

// Runs every case under every form the machine has; the number of
// solutions checked.
size_t check(const std::vector<RectCase> &cases) {
  size_t checked = 0;
  for (const RectCase &t : cases) {
    rectangle_state st(t.r);
    for (uint64_t p : t.primes) {
      const solutions want = oracle(t.r, p);
      for (int form = 0; form < SIMD_FORMS; form++) {
        if (!simd_form_available((simd_form)form)) continue;
        st.set_form((simd_form)form);
        st.found.clear();
        st.prime_index = 3;
        const bool done = rectangle_prime(st, p);
        EXPECT_TRUE(done) << describe(t.name.c_str(), t.r, p, (simd_form)form);
        const std::string diff = difference(t.r, st.found, want);
        EXPECT_EQ(diff, "") << describe(t.name.c_str(), t.r, p, (simd_form)form);
        if (!diff.empty()) return checked;
      }
      checked += want.size();
    }
  }
  return checked;
}

const uint64_t K62 = UINT64_C(1) << 62;

}  // namespace

// The edges: primes at or below k_max (several k for one n, p = 2, p
// dividing b or c), terms equal to p, n from 0, k near 2^62, and primes
// of every range of the arithmetic, in the 8 lanes of a short exponent
// range and the 64 of a long one.
TEST(Rectangle, EdgesAgainstBruteForce) {
  const std::vector<uint64_t> small = primes_from(2, 60);
  const std::vector<uint64_t> ranges =
      join({primes_from(1000003, 6), primes_from(UINT32_MAX - 100, 6), primes_from(1000000000039, 4),
            primes_from((UINT64_C(1) << 50) - 200, 4), primes_from((UINT64_C(1) << 51) - 200, 4),
            primes_from(IFMA52_REACH - 200, 4), primes_from((UINT64_C(1) << 52) - 100, 3),
            primes_from((UINT64_C(1) << 63) - 300, 3), primes_from(K62 - 100, 3),
            primes_from(UINT64_C(18446744073709550000), 4)});
  const std::vector<RectCase> cases = {
      // 3*2^2+1 = 13, 1*2^1+1 = 3, 5*2^0-1 = 4...: small terms equal to p
      {"small terms", make(2, {1, -1}, 1, 64, 0, 90), join({small, primes_from(1000003, 3)})},
      {"base 3, p = 2", make(3, {1, -1, 2}, 1, 40, 1, 200), small},
      // 15 = 3*5 and 1000003 divide c
      {"p divides c", make(2, {15, 1000003, -7}, 1, 200, 1, 300), join({small, primes_from(1000003, 1)})},
      {"p divides c above 2^31", make(10, {-2147483647, 3}, 1, 90, 1, 400),
       join({primes_from(2147483647, 1), primes_from(1000003, 3)})},
      {"base 10 several k per n", make(10, {1, -1, 7}, 1, 2000, 1, 60), small},
      {"large base", make(1000003, {1, -1, 2}, 1, 300, 1, 80),
       join({small, primes_from(1000003, 4), primes_from(4000000007, 3), primes_from(K62, 2)})},
      {"k near 2^62", make(2, {1, -1, 5}, K62 - 40, K62 + 20, 1, 2000),
       join({small, primes_from(1000003, 3), ranges})},
      {"k near 2^62 base 3", make(3, {1, -1}, K62 - 200, K62 - 100, 100, 900), join({small, ranges})},
      {"8 lanes base 2", make(2, {1, -1, 3}, 5, 60, 1, 3000), ranges},
      {"64 lanes base 2", make(2, {1, -1}, 1, 40, 1, 40000), ranges},
      {"64 lanes base 3", make(3, {1, -1, -5}, 7, 50, 1000, 30000), ranges},
      {"64 lanes base 10", make(10, {1, -1, 3}, 1, 30, 1, 20000), ranges},
      {"64 lanes large base", make(1000003, {1, -1}, 2, 25, 1, 20000), ranges},
      {"n up to 2^32-1", make(2, {1, -1}, 1, 30, UINT32_MAX - 3000, UINT32_MAX), join({small, ranges})},
  };
  EXPECT_GT(check(cases), 0u);
}

// Solutions in parts: each call appends at most part_max of them and the
// next goes on where it stopped, whether the caller empties the list or not;
// the parts together are the whole. Many solutions for one n (p at or below
// k_max), one for many n (p just above k_max), and the short cycles of b
// modulo 2^17-1, 2^31-1 and 2^61-1, whose walks find a solution in every
// cycle of one c and go over to windows of the exponents.
TEST(Rectangle, PartsOfBoundedSize) {
  struct PartCase {
    const char *name;
    rectangle r;
    std::vector<uint64_t> primes;
  };
  const std::vector<PartCase> cases = {
      {"several k per n", make(2, {1, -1, 3}, 1, 3000, 1, 60), primes_from(3, 12)},
      {"just above k_max", make(2, {1, -1}, 1, 200, 1, 6000), primes_from(211, 5)},
      {"short cycles", make(2, {1, -1, 3}, 1, 40, 1, 30000), {131071, 2147483647, 2305843009213693951}},
      {"n up to 2^32-1", make(2, {1, -1}, 1, 300, UINT32_MAX - 2000, UINT32_MAX), primes_from(3, 3)},
  };
  for (const PartCase &t : cases)
    for (uint64_t p : t.primes) {
      const solutions want = oracle(t.r, p);
      for (int form = 0; form < SIMD_FORMS; form++) {
        if (!simd_form_available((simd_form)form)) continue;
        for (size_t part_max : {(size_t)2, (size_t)7, (size_t)100, (size_t)5000})
          for (bool drain : {true, false}) {
            rectangle_state st(t.r);
            st.set_form((simd_form)form);
            st.part_max = part_max;
            st.prime_index = 3;
            solutions all;
            const std::string where = describe(t.name, t.r, p, (simd_form)form) + " part_max " +
                                      std::to_string(part_max) + (drain ? " drained" : " kept");
            bool done = false;
            for (size_t calls = 0; !done && calls <= want.size() + 10; calls++) {
              const size_t before = st.found.size();
              done = rectangle_prime(st, p);
              ASSERT_LE(st.found.size() - before, part_max) << where;
              if (drain) {
                all.insert(all.end(), st.found.begin(), st.found.end());
                st.found.clear();
              }
            }
            ASSERT_TRUE(done) << where;
            if (!drain) all = st.found;
            ASSERT_EQ(difference(t.r, all, want), "") << where;
          }
      }
    }
}

// Random rectangles and primes from a fixed seed: bases 2, 3, 10, one up to
// 2^31 and a large one, c = +1, -1 or another, k anywhere up to 2^62,
// primes of every range.
TEST(Rectangle, RandomAgainstBruteForce) {
  std::mt19937_64 rng(20270104);
  auto below = [&](uint64_t n) { return rng() % n; };
  const uint64_t tops[] = {1000,
                           UINT32_MAX,
                           UINT64_C(1) << 40,
                           UINT64_C(1) << 50,
                           UINT64_C(1) << 51,
                           UINT64_C(1) << 52,
                           UINT64_C(1) << 62,
                           UINT64_MAX};
  std::vector<RectCase> cases;
  for (int i = 0; i < 24; i++) {
    const uint32_t bases[] = {2, 3, 10, (uint32_t)(2 + below(UINT32_MAX - 2)), 1000003};
    const uint32_t b = bases[i % 5];
    std::vector<int64_t> cs;
    for (int64_t c : {(int64_t)1, (int64_t)-1, (int64_t)below(1u << 31) - (int64_t)(1u << 30)})
      if (c != 0 && gcd64(b, c < 0 ? (uint64_t)-c : (uint64_t)c) == 1) cs.push_back(c);
    const bool wide_k = i % 3 == 0;  // several k per n for the small primes
    const uint64_t width = wide_k ? 300 + below(700) : 1 + below(40);
    const uint64_t k0 = i % 4 == 1 ? 1 + below(K62 - width) : 1 + below(3000);
    const uint32_t n0 = (uint32_t)below(2000);
    const uint32_t n1 = n0 + (uint32_t)(wide_k ? below(200) : below(i % 2 ? 30000 : 2000));
    std::vector<uint64_t> primes = primes_from(2 + below(wide_k ? 200 : 50), 4);
    for (int j = 0; j < 8; j++) {
      const uint64_t top = tops[below(8)];
      const uint64_t from = top / 2 + below(top / 2);
      for (uint64_t p : primes_from(from, 1)) primes.push_back(p);
    }
    cases.push_back({"random " + std::to_string(i), make(b, cs, k0, k0 + width - 1, n0, n1), primes});
  }
  EXPECT_GT(check(cases), 0u);
}
