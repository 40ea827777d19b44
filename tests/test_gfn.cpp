// The GFN sieve of x^N+1: the primes p = 1 (mod 2N) of the progression's
// sieve, the kernel's roots of y^N = -1 in every form against brute force
// and at planted factors near 2^51, 2^62 and 2^64, and whole runs (--gfn
// and GFN files, -t, SIGINT and resume, -x) against the exact x^N+1 mod p
// of every prime of small ranges; the warnings of the options it does not use.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arith/gfn_primes.h"
#include "engine/gfn_kernel.h"
#include "engine/prime_state.h"
#include "simd/simd_mulmod.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

// The primes 1 + j*M of [lo, hi], one Miller-Rabin test each.
std::vector<uint64_t> oracle_primes(uint64_t lo, uint64_t hi, uint64_t M) {
  std::vector<uint64_t> v;
  uint64_t j = lo < 2 ? 1 : (lo - 1 + M - 1) / M;
  if (j == 0) j = 1;
  for (; j <= (hi - 1) / M; j++)
    if (exact_is_prime64(1 + j * M)) v.push_back(1 + j * M);
  return v;
}

// Every prime of the walk; each batch starts at or above the position the
// walk gave before it (every prime below that was handed out already), and
// the position then passes the batch.
std::vector<uint64_t> walk_all(uint64_t lo, uint64_t hi, uint64_t M, bool tested = true) {
  gfn_prime_walk w(lo, hi, M, tested);
  std::vector<uint64_t> v;
  uint64_t buf[100];
  while (!w.done()) {
    uint64_t before = w.position();
    uint32_t n = w.next(buf, 100);
    if (n == 0) continue;
    EXPECT_GE(buf[0], before);
    EXPECT_GT(w.position(), buf[n - 1]);
    v.insert(v.end(), buf, buf + n);
  }
  EXPECT_EQ(w.position(), hi == UINT64_MAX ? UINT64_MAX : hi + 1);
  return v;
}

const uint64_t P2_40 = UINT64_C(1) << 40;

}  // namespace

// Windows crossed (M = 4 over 2e6), primes below the sieving limit that are
// sieving primes themselves, survivors tested above 2^40, the top of 2^64.
TEST(GfnPrimes, AreThePrimesOfTheProgression) {
  struct range_case {
    uint64_t lo, hi, M;
  };
  const range_case cases[] = {
      {0, 100, 4},
      {3, 2000000, 4},
      {65537, 65537, 65536},
      {65538, 1000000, 65536},
      {1000000, 3000000, 2048},
      {P2_40 - (1 << 22), P2_40 + (1 << 22), 1024},
      {UINT64_MAX - (UINT64_C(1) << 30), UINT64_MAX, UINT64_C(1) << 16},
      {UINT64_MAX - (UINT64_C(1) << 40), UINT64_MAX, UINT64_C(1) << 32},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi) + " mod " + std::to_string(c.M));
    std::vector<uint64_t> want = oracle_primes(c.lo, c.hi, c.M);
    EXPECT_EQ(walk_all(c.lo, c.hi, c.M), want);
    // untested: the same primes, and above 2^40 some composites for the caller
    std::vector<uint64_t> untested = walk_all(c.lo, c.hi, c.M, false), primes;
    for (uint64_t p : untested)
      if (p <= gfn_prime_walk::TESTED_FROM || exact_is_prime64(p)) primes.push_back(p);
    EXPECT_EQ(primes, want);
  }
}

namespace {

// Every form the machine has, then the Montgomery form for every prime.
std::vector<int> kernel_forms() {
  std::vector<int> forms;
  for (int f = 0; f < SIMD_FORMS; f++)
    if (simd_form_available((simd_form)f)) forms.push_back(f);
  forms.push_back(SIMD_FORMS);
  return forms;
}

std::string form_name(int form) { return form == SIMD_FORMS ? "montgomery" : simd_form_name((simd_form)form); }

// The m = x/2 of the sieve (x even, 2 <= x <= x_max) that the kernel's
// solutions at p remove, each solution's progression m, m + p, ...
std::set<uint32_t> kernel_removes(uint64_t p, uint32_t N, uint32_t x_max, int form) {
  const gfn_plan plan = make_gfn_plan(N, x_max, form);
  prime_state ps(plan);
  ps.prime_index = 7;
  gfn_sieve_prime(ps, p);
  std::set<uint32_t> ms;
  uint32_t last = 0;
  for (const solution &s : ps.found) {
    EXPECT_EQ(s.prime, 7u);
    EXPECT_GE(s.m, last) << "in increasing m";
    EXPECT_LT(s.m, p);
    last = s.m;
    for (uint64_t m = s.m; m <= x_max / 2; m += p) EXPECT_TRUE(ms.insert((uint32_t)m).second) << "twice: " << m;
  }
  return ms;
}

std::set<uint32_t> brute_removes(uint64_t p, uint32_t N, uint32_t x_max) {
  std::set<uint32_t> ms;
  for (uint64_t x = 2; x <= x_max; x += 2)
    if (exact_powmod(x, N, p) == p - 1) ms.insert((uint32_t)(x / 2));
  return ms;
}

}  // namespace

// Primes below and above x_max (whole progressions, single roots), N from
// the chain (N < 16) to many lanes.
TEST(GfnKernel, RemovesWhatBruteForceRemoves) {
  struct kernel_case {
    uint32_t N, x_max;
    uint64_t p_hi;
  };
  const kernel_case cases[] = {
      {2, 3000, 20000}, {4, 3000, 20000}, {8, 3000, 20000},
      {16, 3000, 40000}, {64, 20000, 200000}, {1024, 200000, 600000}, {4096, 100000, 1000000},
  };
  for (const kernel_case &c : cases) {
    std::vector<uint64_t> primes = oracle_primes(3, c.p_hi, 2 * (uint64_t)c.N);
    ASSERT_GE(primes.size(), 3u);
    if (primes.size() > 40) primes.resize(40);
    for (uint64_t p : primes) {
      std::set<uint32_t> want = brute_removes(p, c.N, c.x_max);
      for (int form : kernel_forms()) {
        SCOPED_TRACE("N=" + std::to_string(c.N) + " p=" + std::to_string(p) + " " + form_name(form));
        EXPECT_EQ(kernel_removes(p, c.N, c.x_max, form), want);
      }
    }
  }
}

// Factors found by factoring x^N+1: the kernel finds x at p, in every form,
// and every root it gives is one.
TEST(GfnKernel, FindsPlantedFactors) {
  struct planted {
    uint32_t x, N;
    uint64_t p;
  };
  const planted cases[] = {
      {105493142, 2, UINT64_C(2225760601806433)},   {21130, 4, UINT64_C(2239793508242809)},
      {116, 8, UINT64_C(1928479348224241)},         {104, 16, UINT64_C(1161145864871617)},
      {24, 32, UINT64_C(1377485825682881)},         {93774, 4, UINT64_C(4548632445387681281)},
      {208, 8, UINT64_C(3503536769037500417)},      {228, 16, UINT64_C(3417280444645709281)},
      {132592, 4, UINT64_C(18181108753051545841)},  {240, 8, UINT64_C(11007531417600000001)},
      {64, 16, UINT64_C(18446744069414584321)},     {8, 32, UINT64_C(18446744069414584321)},
  };
  const uint32_t x_max = UINT32_MAX - 1;
  for (const planted &c : cases) {
    ASSERT_EQ(exact_powmod(c.x, c.N, c.p), c.p - 1);
    uint64_t r = gfn_unity_root(c.p, c.N);
    EXPECT_EQ(exact_powmod(r, c.N, c.p), c.p - 1) << c.p;
    for (int form : kernel_forms()) {
      SCOPED_TRACE(std::to_string(c.x) + "^" + std::to_string(c.N) + "+1 p=" + std::to_string(c.p) + " " +
                   form_name(form));
      std::set<uint32_t> got = kernel_removes(c.p, c.N, x_max, form);
      EXPECT_EQ(got.count(c.x / 2), 1u);
      for (uint32_t m : got) EXPECT_EQ(exact_powmod(2 * (uint64_t)m, c.N, c.p), c.p - 1) << m;
    }
  }
}

// Two plans at once: two sieves of different N and x_max, each kernel on its
// own thread with its own plan, find what brute force finds for each.
TEST(GfnKernel, TwoPlansAtOnce) {
  struct sieve_case {
    uint32_t N, x_max;
    uint64_t p_hi;
  };
  const sieve_case cases[2] = {{16, 3000, 60000}, {1024, 200000, 600000}};
  std::vector<uint64_t> primes[2];
  std::vector<std::set<uint32_t>> want[2];
  for (int i = 0; i < 2; i++)
    for (uint64_t p : oracle_primes(3, cases[i].p_hi, 2 * (uint64_t)cases[i].N)) {
      primes[i].push_back(p);
      want[i].push_back(brute_removes(p, cases[i].N, cases[i].x_max));
    }
  std::vector<std::string> faults[2];
  auto sieve = [&](int i) {
    const sieve_case &c = cases[i];
    const gfn_plan plan = make_gfn_plan(c.N, c.x_max, simd_best_form());
    prime_state ps(plan);
    for (int round = 0; round < 200; round++)  // long enough for the two to overlap
      for (size_t j = 0; j < primes[i].size(); j++) {
        const uint64_t p = primes[i][j];
        ps.found.clear();
        gfn_sieve_prime(ps, p);
        std::set<uint32_t> got;
        for (const solution &s : ps.found)
          for (uint64_t m = s.m; m <= c.x_max / 2; m += p) got.insert((uint32_t)m);
        if (got != want[i][j]) faults[i].push_back("N=" + std::to_string(c.N) + " p=" + std::to_string(p));
      }
  };
  std::thread other(sieve, 1);
  sieve(0);
  other.join();
  EXPECT_TRUE(faults[0].empty()) << faults[0].front();
  EXPECT_TRUE(faults[1].empty()) << faults[1].front();
}

// ---------------------------------------------------------------------------
// Whole runs

namespace {

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" +
         r.out.substr(0, 3000) + "\n--- stderr\n" + r.err.substr(0, 3000);
}

// What a sieve of x^N+1 over the primes lo..hi leaves (in increasing x) and
// the factor line of each term it removes, by its least prime factor; a
// term that is such a prime itself stays.
struct brute_sieve {
  std::vector<uint32_t> left;
  std::map<uint32_t, uint64_t> factor;  // x -> p
};

brute_sieve brute(uint32_t N, const std::vector<uint32_t> &xs, uint64_t lo, uint64_t hi) {
  std::vector<uint64_t> primes = oracle_primes(lo, hi, 2 * (uint64_t)N);
  brute_sieve b;
  for (uint32_t x : xs) {
    uint64_t found = 0;
    for (uint64_t p : primes) {
      if (exact_powmod(x, N, p) != p - 1) continue;
      unsigned __int128 term = 1;
      for (uint32_t i = 0; i < N && term <= p; i++) term *= x;
      if (term + 1 == p) continue;
      found = p;
      break;
    }
    if (found)
      b.factor[x] = found;
    else
      b.left.push_back(x);
  }
  return b;
}

std::vector<uint32_t> even_range(uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> v;
  for (uint32_t x = lo + lo % 2; x <= hi; x += 2) v.push_back(x);
  return v;
}

std::string gfn_text(uint32_t N, const std::vector<uint32_t> &xs, uint64_t p) {
  std::string s = "ABC $a^$b+1 // " + std::to_string(p) + "\n";
  for (uint32_t x : xs) s += std::to_string(x) + " " + std::to_string(N) + "\n";
  return s;
}

std::vector<std::string> factor_lines(const brute_sieve &b, uint32_t N) {
  std::vector<std::string> v;
  for (auto [x, p] : b.factor) v.push_back(std::to_string(p) + " | " + std::to_string(x) + "^" + std::to_string(N) + "+1");
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> v = split_lines(text);
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// --gfn over x ranges with and without primes below x_max, at 1 and 7
// threads (byte-identical files), each against brute force.
TEST(GfnRun, NewSieveEqualsBruteForceAtEveryThreadCount) {
  struct run_case {
    uint32_t N, x_lo, x_hi;
    uint64_t p_hi;
  };
  const run_case cases[] = {
      {2, 0, 3000, 30000}, {8, 1001, 5000, 200000}, {64, 2, 20000, 1000000}, {4096, 2, 40000, 3000000},
  };
  for (const run_case &c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.N));
    brute_sieve want = brute(c.N, even_range(c.x_lo < 2 ? 2 : c.x_lo, c.x_hi), 3, c.p_hi);
    std::string files[2];
    for (int t = 0; t < 2; t++) {
      std::string dir = make_scratch_dir("gfn-new");
      run_result r = run_quorlex({"-q", "-f", "-m", "0", "-t", t ? "7" : "1", "--gfn", std::to_string(c.N), "-n",
                                  std::to_string(c.x_lo), "-N", std::to_string(c.x_hi), "-P", std::to_string(c.p_hi)},
                                 dir);
      ASSERT_EQ(r.status, 0) << describe(r);
      std::string name = dir + "/gfn_" + std::to_string(c.N) + ".pfgw";
      EXPECT_EQ(read_file(name), gfn_text(c.N, want.left, c.p_hi));
      EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), factor_lines(want, c.N));
      files[t] = read_file(name) + read_file(dir + "/qxfactors.txt");
    }
    EXPECT_EQ(files[0], files[1]) << "-t 1 and -t 7 differ";
  }
}

// A GFN file is read, sieved further and written (under -o); read back at
// its own bound it is written unchanged.
TEST(GfnRun, FileReadSievedWrittenAndReadBack) {
  const uint32_t N = 16;
  brute_sieve first = brute(N, even_range(2, 30000), 3, 100000);
  brute_sieve second = brute(N, first.left, 100000, 2000000);
  std::string dir = make_scratch_dir("gfn-file");
  write_file(dir + "/in.gfn", gfn_text(N, first.left, 100000));
  run_result r = run_quorlex({"-q", "-f", "-m", "0", "-P", "2000000", "-o", "out.gfn", "in.gfn"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string out = read_file(dir + "/out.gfn");
  EXPECT_EQ(out, gfn_text(N, second.left, 2000000));
  EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), factor_lines(second, N));
  EXPECT_FALSE(file_exists(dir + "/gfn_16.pfgw"));
  EXPECT_FALSE(file_exists(dir + "/quorlex.out"));
  r = run_quorlex({"-q", "-P", "2000000", "out.gfn"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/out.gfn"), out);
}

// Factors at the top of the 64-bit range, each found by a run over one prime.
TEST(GfnRun, FindsPlantedFactorNear2To64) {
  std::string dir = make_scratch_dir("gfn-planted");
  const std::string p = "18446744069414584321";
  run_result r = run_quorlex({"--gfn", "16", "-n", "2", "-N", "1000", "-p", p, "-P", p}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find(p + " | 64^16+1\n"), std::string::npos) << r.out;
  std::string out = read_file(dir + "/gfn_16.pfgw");
  EXPECT_EQ(out.find("\n64 16\n"), std::string::npos);
  EXPECT_NE(out.find("\n62 16\n66 16\n"), std::string::npos);
}

// The x of the lines of a GFN file.
std::set<uint32_t> xs_of(const std::string &text) {
  std::set<uint32_t> xs;
  for (const std::string &l : split_lines(text))
    if (!l.empty() && l.rfind("ABC", 0) != 0) xs.insert((uint32_t)std::stoul(l));
  return xs;
}

// Above 2^40 the walk hands out the rare composites that no prime up to
// 2^20 divides, and the kernel takes them as primes: 14496426115597 =
// 1903709 * 7614833 passes its test of the root of unity, and its root
// 2005439350 gives a "solution" that divides 2005439350^2+1. No prime of the
// range divides that term: it stays, and nothing is reported.
TEST(GfnRun, CompositeOfTheProgressionRemovesNothing) {
  std::string dir = make_scratch_dir("gfn-composite");
  const std::string n = "14496426115597";
  run_result r = run_quorlex({"--gfn", "2", "-n", "2005439340", "-N", "2005439360", "-p", n, "-P", n, "-f", "-m", "1"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out.find(" | "), std::string::npos) << r.out;
  EXPECT_EQ(xs_of(read_file(dir + "/gfn_2.pfgw")).count(2005439350u), 1u);
}


// SIGINT saves the GFN file at the next prime (or, with -C -f, only the
// checkpoint); resumed from it, the run ends with the files of an
// uninterrupted one (with -C -f: its factors, and the terms of the new
// sieve less those removed after the restart).
TEST(GfnRun, InterruptedAndResumedEqualsUninterrupted) {
  struct resume_case {
    const char *name;
    std::vector<std::string> opts;
    bool work_unit;  // -C -f
  };
  const resume_case cases[] = {
      {"gfn file", {}, false},
      {"checkpoint", {"-C", "-f", "-o", "gfn_4.pfgw"}, true},
  };
  const std::vector<std::string> sieve = {"--gfn", "4", "-n", "2", "-N", "200000", "-f", "-m", "0"};
  for (const resume_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir("gfn-sigint");
    std::vector<std::string> args = sieve;
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.insert(args.end(), {"-P", "1000000000000"});
    pid_t pid = spawn_quorlex(args, dir);
    bool ok = wait_for_file_text(dir + "/qxfactors.txt", "", 60);
    kill(pid, ok ? SIGINT : SIGKILL);
    run_result r = wait_quorlex(pid, dir);
    ASSERT_TRUE(ok) << describe(r);
    ASSERT_EQ(r.signal, SIGINT) << describe(r);
    uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
    ASSERT_GT(X, 3u);
    std::string saved = read_file(dir + "/" + (c.work_unit ? "checkpoint.txt" : "gfn_4.pfgw"));
    EXPECT_EQ(saved.rfind((c.work_unit ? "pmin=" : "ABC $a^$b+1 // ") + std::to_string(X) + "\n", 0), 0u) << saved;
    std::string pf = std::to_string(X + 3000000);
    std::vector<std::string> again = c.work_unit ? args : std::vector<std::string>{"-f", "-m", "0", "gfn_4.pfgw"};
    again.insert(again.end(), {"-P", pf});
    r = run_quorlex(again, dir);
    ASSERT_EQ(r.status, 0) << describe(r);

    std::string whole = make_scratch_dir("gfn-whole");
    std::vector<std::string> once = sieve;
    once.insert(once.end(), {"-P", pf});
    r = run_quorlex(once, whole);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> got_lines = sorted_lines(read_file(dir + "/qxfactors.txt"));
    std::vector<std::string> want_lines = sorted_lines(read_file(whole + "/qxfactors.txt"));
    std::string got = read_file(dir + "/gfn_4.pfgw"), want = read_file(whole + "/gfn_4.pfgw");
    if (!c.work_unit) {
      EXPECT_EQ(got_lines, want_lines);
      EXPECT_EQ(got, want);
      continue;
    }
    // The restart sieves the untouched new sieve again from X: no factor is
    // lost, and the file lacks just the terms of the factors from X on.
    EXPECT_TRUE(std::includes(got_lines.begin(), got_lines.end(), want_lines.begin(), want_lines.end()));
    EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
    std::set<uint32_t> left;
    for (uint32_t x : even_range(2, 200000)) left.insert(x);
    for (const std::string &l : got_lines)
      if (std::stoull(l) >= X) left.erase((uint32_t)std::stoul(l.substr(l.find("| ") + 2)));
    EXPECT_EQ(xs_of(got), left);
  }
}

// -x takes lines p | x^N+1 into a GFN sieve, each checked exactly.
TEST(GfnRun, AppliesFactorLines) {
  std::string dir = make_scratch_dir("gfn-apply");
  write_file(dir + "/in.gfn", gfn_text(8, {2, 4, 6, 8, 10}, 1000));
  write_file(dir + "/f.txt",
             "17 | 6^8+1\n"          // applied
             "17 | 6^8+1\n"          // already gone
             "19 | 4^8+1\n"          // does not divide
             "17 | 8^4+1\n"          // another N: outside
             "257 | 2^8+1\n"         // the prime itself
             "41 | 3^8+1\n");        // divides? no: 3^8+1 = 6562 = 2*17*193
  run_result r = run_quorlex({"-x", "f.txt", "-o", "out.gfn", "in.gfn"}, dir);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(read_file(dir + "/out.gfn"), gfn_text(8, {2, 4, 8, 10}, 1000));
  EXPECT_NE(r.out.find("Factors from 1 file: 1 applied, 1 already gone, 1 outside the sieve, 3 rejected; 4 terms "
                       "remain."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("19 does not divide 4^8+1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2^8+1 is the prime 257 itself"), std::string::npos) << r.err;
}

// What a GFN sieve cannot be combined with, and an exponent that is no power of two.
TEST(GfnRun, RefusesMixesAndBadExponents) {
  struct refused {
    std::vector<std::string> args;
    const char *message;
  };
  const refused cases[] = {
      {{"--gfn", "12", "-N", "100"}, "--gfn 12: argument is not a power of two of at least 2."},
      {{"--gfn", "8", "-N", "100", "3*2^n+1"}, "`3*2^n+1' cannot be added to it."},
      {{"g.gfn", "3*8^n+1"}, "`3*8^n+1' cannot be sieved together with the GFN file `g.gfn'"},
      {{"3*8^n+1", "g.gfn"}, "GFN file `g.gfn' cannot be sieved together with other sequences or files"},
  };
  for (const refused &c : cases) {
    std::string dir = make_scratch_dir("gfn-refused");
    write_file(dir + "/g.gfn", gfn_text(8, {2, 4}, 1000));
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// The options that a GFN sieve does not use change nothing in it, new or read
// from its file, and each given is named once in a warning; the same options
// in a sieve of k*b^n+c give none.
TEST(GfnRun, UnusedOptionsAreWarnedOf) {
  struct unused_case {
    std::vector<std::string> opts;
    std::string warnings;
  };
  const unused_case cases[] = {
      {{"-M", "7,3"}, "WARNING: -M (--mod) does nothing for a GFN sieve.\n"},
      {{"--mod", "5,1"}, "WARNING: -M (--mod) does nothing for a GFN sieve.\n"},
      {{"-F", "3"}, "WARNING: -F (--force-base) does nothing for a GFN sieve.\n"},
      {{"--limit-base", "4"}, "WARNING: -L (--limit-base) does nothing for a GFN sieve.\n"},
      {{"-B", "2.5"}, "WARNING: -B (--babystep) does nothing for a GFN sieve.\n"},
      {{"--no-filter"}, "WARNING: -y (--no-filter) does nothing for a GFN sieve.\n"},
      {{"-H", "0.3"}, "WARNING: -H (--hashtable) does nothing for a GFN sieve.\n"},
      {{"-y", "-M", "7,3", "-L", "4", "-F", "3", "-B", "2", "-M", "7,1", "-y", "-H", "0.5"},
       "WARNING: -B (--babystep) does nothing for a GFN sieve.\n"
       "WARNING: -F (--force-base) does nothing for a GFN sieve.\n"
       "WARNING: -H (--hashtable) does nothing for a GFN sieve.\n"
       "WARNING: -L (--limit-base) does nothing for a GFN sieve.\n"
       "WARNING: -M (--mod) does nothing for a GFN sieve.\n"
       "WARNING: -y (--no-filter) does nothing for a GFN sieve.\n"},
  };
  const std::vector<std::string> fresh = {"-q", "-t", "1", "--gfn", "16", "-n", "2", "-N", "20000", "-P", "100000"};
  const std::vector<std::string> resumed = {"-q", "-t", "1", "-P", "300000", "-o", "out.gfn", "in.gfn"};
  std::string dir = make_scratch_dir("gfn-unused");
  run_result r = run_quorlex(fresh, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string sieved = read_file(dir + "/gfn_16.pfgw");
  write_file(dir + "/in.gfn", sieved);
  r = run_quorlex(resumed, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string further = read_file(dir + "/out.gfn");
  for (const unused_case &c : cases) {
    SCOPED_TRACE(c.opts[0]);
    for (bool from_file : {false, true}) {
      SCOPED_TRACE(from_file ? "GFN file" : "--gfn");
      std::string d = make_scratch_dir("gfn-unused");
      std::vector<std::string> args = from_file ? resumed : fresh;
      if (from_file) write_file(d + "/in.gfn", sieved);
      args.insert(args.begin() + 1, c.opts.begin(), c.opts.end());
      r = run_quorlex(args, d);
      ASSERT_EQ(r.status, 0) << describe(r);
      EXPECT_EQ(r.err, c.warnings);
      EXPECT_EQ(read_file(d + (from_file ? "/out.gfn" : "/gfn_16.pfgw")), from_file ? further : sieved);
    }
    std::string d = make_scratch_dir("gfn-unused");
    std::vector<std::string> args = {"-q", "-t", "1", "-N", "200", "-P", "100000", "3*2^n+1"};
    args.insert(args.begin() + 1, c.opts.begin(), c.opts.end());
    r = run_quorlex(args, d);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
  }
}
