// A rectangle of k on the command line (-k, -K and templates k*b^n+c): the
// run is the new sieve of the sequences it stands for, listed one by one,
// file for file; -x applies to it; and what is refused.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The files a run left in dir, by name, but for the log (its lines carry
// the time) and the captured output.
std::map<std::string, std::string> files_of_run(const std::string &dir) {
  std::map<std::string, std::string> files;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == ".." || n == "quorlex.log" || n.rfind(".qx_", 0) == 0) continue;
    files[n] = read_file(dir + "/" + n);
  }
  closedir(d);
  return files;
}

struct rectangle {
  uint64_t k_min, k_max;
  uint32_t b;
  int64_t cs[2];   // the templates' c, in their order
  size_t c_count;  // 1 or 2
};

// The templates' operands, then the listed sequences they stand for: every
// K of the range that b does not divide, template by template.
std::vector<std::string> templates(const rectangle &r) {
  std::vector<std::string> args;
  for (size_t i = 0; i < r.c_count; i++) args.push_back("k*" + std::to_string(r.b) + "^n" + (r.cs[i] < 0 ? "" : "+") + std::to_string(r.cs[i]));
  return args;
}

std::vector<std::string> listed(const rectangle &r) {
  std::vector<std::string> args;
  for (size_t i = 0; i < r.c_count; i++)
    for (uint64_t k = r.k_min; k <= r.k_max; k++)
      if (k % r.b != 0) args.push_back(seq_arg(k, r.b, r.cs[i]));
  return args;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string describe(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += " '" + a + "'";
  return s;
}

}  // namespace

// The own format, NewPGen and PRP/LLR files and the factors file of a
// rectangle are those of its sequences listed; so are the messages.
TEST(RectangleCli, GivesTheFilesOfItsSequencesListed) {
  struct {
    rectangle r;
    std::vector<std::string> options;
    std::vector<std::string> beside;  // sequences listed beside the templates
  } cases[] = {
      // Odd and even K; the even ones are left out.
      {{1, 14, 2, {1}, 1}, {"-n", "1", "-N", "300", "-P", "2e5", "-g", "-G"}, {}},
      {{3, 40, 10, {1, -1}, 2}, {"-n", "2", "-N", "120", "-P", "1e6", "-o", "b10.out", "-G"}, {}},
      // Two templates of c = +1 and -1, in either order, with listed
      // sequences beside them: one the rectangle holds, one outside it.
      {{1, 30, 2, {1, -1}, 2}, {"-n", "10", "-N", "400", "-P", "3e5", "-g"}, {}},
      {{1, 30, 2, {-1, 1}, 2}, {"-n", "10", "-N", "400", "-P", "3e5", "-g"}, {"7*2^n+1", "101*2^n-1"}},
      // A c other than +-1, and a rectangle of one K.
      {{5, 9, 2, {11}, 1}, {"-n", "1", "-N", "500", "-P", "1e5", "-w", "-a"}, {}},
      {{7, 7, 3, {-2}, 1}, {"-n", "1", "-N", "500", "-P", "1e5"}, {}},
  };
  for (const auto &c : cases) {
    // -m 1000 puts factors in the factors file.
    const std::vector<std::string> options = concat(c.options, {"-q", "-f", "-m", "1000", "-t", "2"});
    const std::vector<std::string> rect_args = concat(
        concat(options, {"-k", std::to_string(c.r.k_min), "--kmax", std::to_string(c.r.k_max)}),
        concat(templates(c.r), c.beside));
    const std::vector<std::string> list_args = concat(concat(options, c.beside), listed(c.r));
    SCOPED_TRACE(describe(rect_args));
    const std::string rect_dir = make_scratch_dir("rect"), list_dir = make_scratch_dir("rect-list");
    run_result rect = run_quorlex(rect_args, rect_dir), list = run_quorlex(list_args, list_dir);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(rect.status, 0) << rect.err;
    EXPECT_EQ(rect.out, list.out);
    EXPECT_EQ(rect.err, list.err);
    const auto rect_files = files_of_run(rect_dir), list_files = files_of_run(list_dir);
    EXPECT_GE(list_files.size(), 2u);
    EXPECT_FALSE(list_files.at("qxfactors.txt").empty());
    EXPECT_TRUE(rect_files == list_files);
    for (const auto &[name, text] : list_files) {
      auto it = rect_files.find(name);
      if (it == rect_files.end())
        ADD_FAILURE() << name << " is missing";
      else
        EXPECT_EQ(it->second, text) << name;
    }
  }
}

// -x applies a factors file to the sieve a rectangle makes as to its
// sequences listed, with -P (it sieves on) and without (it stops there).
TEST(RectangleCli, ApplyingFactorsToARectangle) {
  const rectangle r{1, 20, 2, {1, -1}, 2};
  const std::string source = make_scratch_dir("rect-x-src");
  run_result made = run_quorlex(concat({"-q", "-n", "1", "-N", "300", "-P", "1e6", "-m", "1000", "-f", "-o",
                                        "first.out"},
                                       listed(r)),
                                source);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string factors = read_file(source + "/qxfactors.txt");
  ASSERT_FALSE(factors.empty());
  for (const std::vector<std::string> &more : {std::vector<std::string>{}, {"-P", "2e6"}}) {
    const std::vector<std::string> options = concat({"-q", "-n", "1", "-N", "300", "-x", "known.txt"}, more);
    const std::string rect_dir = make_scratch_dir("rect-x"), list_dir = make_scratch_dir("rect-x-list");
    write_file(rect_dir + "/known.txt", factors);
    write_file(list_dir + "/known.txt", factors);
    run_result rect = run_quorlex(concat(concat(options, {"-k", "1", "-K", "20"}), templates(r)), rect_dir);
    run_result list = run_quorlex(concat(options, listed(r)), list_dir);
    SCOPED_TRACE(describe(more));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(rect.status, 0) << rect.err;
    EXPECT_EQ(rect.out, list.out);
    EXPECT_EQ(rect.err, list.err);
    const auto rect_files = files_of_run(rect_dir), list_files = files_of_run(list_dir);
    EXPECT_TRUE(rect_files == list_files);
    EXPECT_EQ(read_file(rect_dir + "/quorlex.out"), read_file(list_dir + "/quorlex.out"));
    EXPECT_FALSE(read_file(rect_dir + "/quorlex.out").empty());
  }
}

// Each refusal ends the run with status 1 and its message, before any file
// is written.
TEST(RectangleCli, Refusals) {
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-k", "9", "-K", "5", "k*2^n+1"}, "--kmin 9 cannot be greater than --kmax 5."},
      {{"-k", "1e1", "--kmax", "0x5", "-N", "9", "k*2^n+1"}, "--kmin 10 cannot be greater than --kmax 5."},
      {{"-N", "9", "k*2^n+1"}, "The template `k*2^n+1' needs --kmin and --kmax, the range of its k."},
      {{"-N", "9", "-k", "3", "3*2^n+1", "k*2^n+1"},
       "The template `k*2^n+1' needs --kmin and --kmax, the range of its k."},
      {{"-N", "9", "-k", "1", "-K", "5", "3*2^n+1"},
       "--kmin and --kmax give the k of a template such as `k*2^n+1', and no operand is one."},
      {{"-N", "9", "-K", "5", "3*2^n+1"},
       "--kmin and --kmax give the k of a template such as `k*2^n+1', and no operand is one."},
      {{"-k", "0", "-K", "5", "k*2^n+1"}, "-k 0: argument must be positive."},
      {{"-k", "1", "--kmax", "0", "k*2^n+1"}, "--kmax 0: argument must be positive."},
      {{"-k", "1", "-K", "9223372036854775808", "k*2^n+1"}, "-K 9223372036854775808: argument is out of range."},
      {{"-k", "-1", "-K", "5", "k*2^n+1"}, "-k -1: argument is out of range."},
      {{"--kmin", "12x", "-K", "5", "k*2^n+1"}, "--kmin 12x: argument is malformed."},
      // A template is a sequence in its text, its base and its checks.
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+1", "k*3^n+1"},
       "Base 3 in `command line' does not match base 2 from `command line'."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+1", "5^n-1"},
       "Base 5 in `command line' does not match base 2 from `command line'."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*1^n+1"}, "Invalid base 1 in `command line'."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+1x"}, "Text `x' follows c in sequence `k*2^n+1x' from `command line'."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+9223372036854775808"},
       "Number `+9223372036854775808' is out of range in sequence `k*2^n+9223372036854775808' from `command line'."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+2"}, "2^n+2: b and c in k*b^n+c must be relatively prime."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+3"}, "3*2^n+3: k and c in k*b^n+c must be relatively prime."},
      {{"-k", "1", "-K", "5", "-N", "9", "k*3^n+1"}, "3^n+1: Every term is divisible by 2."},
      {{"-k", "2", "-K", "3", "-N", "9", "-g", "k*2^n+5"},
       "3*2^n+5: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp."},
      {{"-k", "1", "-K", "5", "k*2^n+1"}, "--nmax is a required argument when starting a new sieve."},
      {{"-k", "1", "-K", "5", "-n", "10", "-N", "9", "k*2^n+1"}, "--nmin 10 cannot be greater than --nmax 9."},
      {{"-k", "4", "-K", "4", "-N", "9", "k*2^n+1", "k*2^n-1"},
       "--kmin 4 to --kmax 4 give no sequence: every k is a multiple of the base 2."},
      // Too big a sieve, as its sequences listed would be (half of the K
      // are odd, 6 exponents each), and more sequences than the table holds.
      {{"-k", "1", "-K", "1e12", "-N", "5", "k*2^n+1"},
       "The sieve would hold up to 3000000000000 terms: at most 4294967295 are supported."},
      {{"-k", "1", "-K", "9e18", "k*2^n+1", "k*2^n-1"},
       "The sieve would hold more sequences than the 4294967294 supported."},
      // A rectangle is a new sieve: no file joins it.
      {{"-k", "1", "-K", "5", "-N", "9", "k*2^n+1", "old.out"},
       "`old.out' cannot be sieved together with the template `k*2^n+1': a rectangle of k is a new sieve."},
      {{"--gfn", "8", "-n", "2", "-N", "100", "-k", "1", "-K", "5", "k*2^n+1"},
       "--gfn 8 starts a new GFN sieve of x^8+1 for -n <= x <= -N: `k*2^n+1' cannot be added to it."},
  };
  for (const auto &c : cases) {
    const std::vector<std::string> args = concat({"-q"}, c.args);
    const std::string dir = make_scratch_dir("rect-err");
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1) << describe(args);
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n") << describe(args);
    EXPECT_EQ(r.out, "") << describe(args);
    EXPECT_TRUE(files_of_run(dir).empty()) << describe(args);
  }

  // A template after a sieve file is refused once the file is read.
  const std::string dir = make_scratch_dir("rect-err-file");
  write_file(dir + "/old.out", "pmin=1000\n3*2^n+1\n5\n");
  run_result r = run_quorlex({"-q", "-k", "1", "-K", "5", "old.out", "k*2^n+1"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: The template `k*2^n+1' cannot be sieved together with the file `old.out': a rectangle of k is a new "
            "sieve.\n");
  EXPECT_EQ(read_file(dir + "/old.out"), "pmin=1000\n3*2^n+1\n5\n");
}
