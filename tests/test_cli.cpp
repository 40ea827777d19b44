// The command line and the main flow: the built program is run in scratch
// folders (exit status, standard output and error, files left behind), and
// the option loop is run in-process in a child that prints the option
// variables as it exits; -h, the manual page, the bash completion and
// README's table against the option table. Also the status line and the
// finish of a run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <getopt.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "run/frame.h"
#include "app/option_docs.h"
#include "app/options.h"
#include "app/run.h"
#include "run/run_context.h"
#include "sieve/sequences.h"
#include "io/writers.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

const char *BANNER = "quorlex 1.1.0 -- A sieve for integer sequences in n of the form k*b^n+c.\n";

// Names in a folder other than the captured output of run_quorlex.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

std::string describe(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += " '" + a + "'";
  return s;
}

// Every bad input ends with status 1 and "ERROR: " + the message on
// standard error, the banner (unless -q or an option error) on standard
// output, and no file written.
struct error_case {
  std::vector<std::string> args;
  std::string message;
  bool banner;
};

void check_errors(const std::vector<error_case> &cases) {
  for (const error_case &c : cases) {
    std::string dir = make_scratch_dir("cli-err");
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 1) << describe(c.args);
    EXPECT_EQ(r.err, std::string("ERROR: ") + c.message + "\n") << describe(c.args);
    EXPECT_EQ(r.out, c.banner ? BANNER : "") << describe(c.args);
    EXPECT_TRUE(files_in(dir).empty()) << describe(c.args);
  }
}

TEST(Cli, OptionArgumentErrors) {
  check_errors({
      // A short option before any long one is named by the first entry of
      // the long option table when it has the same letter.
      {{"-p", "1e20", "5^n+1"}, "--pmin 1e20: argument is out of range.", false},
      {{"-p", "12x", "5^n+1"}, "--pmin 12x: argument is malformed.", false},
      {{"--pmax", "5", "-p", "1e20", "5^n+1"}, "-p 1e20: argument is out of range.", false},
      {{"-n", "12x", "5^n+1"}, "-n 12x: argument is malformed.", false},
      {{"--nmin", "5", "-n", "12x", "5^n+1"}, "--nmin 12x: argument is malformed.", false},
      {{"-n", "5e1x", "5^n+1"}, "-n 5e1x: argument is malformed.", false},
      {{"-n", "1e10", "5^n+1"}, "-n 1e10: argument is out of range.", false},
      {{"-n", "4294967296", "5^n+1"}, "-n 4294967296: argument is out of range.", false},
      {{"-n", "5e99999999999999999999", "5^n+1"}, "-n 5e99999999999999999999: argument is out of range.", false},
      {{"-N", "4294967295", "5^n+1"}, "-N 4294967295: argument is out of range.", false},
      {{"--nmax", "0x100000000", "5^n+1"}, "--nmax 0x100000000: argument is out of range.", false},
      {{"-m", "18446744073709551616", "5^n+1"}, "-m 18446744073709551616: argument is out of range.", false},
      {{"-P", "2e19", "5^n+1"}, "-P 2e19: argument is out of range.", false},
      // A minus sign would otherwise wrap round to a huge value.
      {{"-p", "-1", "5^n+1"}, "--pmin -1: argument is out of range.", false},
      {{"-P", " -5", "5^n+1"}, "-P  -5: argument is out of range.", false},
      {{"-r", "3601", "5^n+1"}, "-r 3601: argument is out of range.", false},
      {{"-s", "71582789", "5^n+1"}, "-s 71582789: argument is out of range.", false},
      {{"--save", "1e8", "5^n+1"}, "--save 1e8: argument is out of range.", false},
      {{"-S", "4294968", "5^n+1"}, "-S 4294968: argument is out of range.", false},
      {{"-S", "4294967.296", "5^n+1"}, "-S 4294967.296: argument is out of range.", false},
      {{"-S", "1.5x", "5^n+1"}, "-S 1.5x: argument is malformed.", false},
      {{"-S", ".", "5^n+1"}, "-S .: argument is malformed.", false},
      {{"-S", "-0.5", "5^n+1"}, "-S -0.5: argument is malformed.", false},
      {{"--test-time", "0", "5^n+1"}, "--test-time 0: argument must be positive.", false},
      {{"--test-time", "2@0", "5^n+1"}, "--test-time 2@0: argument must have an exponent N of at least 1.", false},
      {{"--test-time", "2@x", "5^n+1"}, "--test-time x: argument is malformed.", false},
      {{"-F", "4294967296", "5^n+1"}, "-F 4294967296: argument is out of range.", false},
      {{"--limit-base", "x", "5^n+1"}, "--limit-base x: argument is malformed.", false},
      {{"-B", "0", "5^n+1"}, "-B 0: argument must be positive.", false},
      {{"--split", "0", "5^n+1"}, "--split 0: argument is out of range.", false},
      {{"--split", "1001", "5^n+1"}, "--split 1001: argument is out of range.", false},
      {{"-H", "-1", "5^n+1"}, "-H -1: argument must be positive.", false},
      {{"--babystep", "abc", "5^n+1"}, "--babystep abc: argument is malformed.", false},
      // A floating-point argument is read whole, as an integer one is.
      {{"-B", "1,5", "5^n+1"}, "-B 1,5: argument is malformed.", false},
      {{"-B", "1x", "5^n+1"}, "-B 1x: argument is malformed.", false},
      {{"-B", "1e0junk", "5^n+1"}, "-B 1e0junk: argument is malformed.", false},
      {{"-B", "2 ", "5^n+1"}, "-B 2 : argument is malformed.", false},
      {{"-B", " ", "5^n+1"}, "-B  : argument is malformed.", false},
      {{"-H", "0.5,9", "5^n+1"}, "-H 0.5,9: argument is malformed.", false},
      {{"--hashtable", "0.5x", "5^n+1"}, "--hashtable 0.5x: argument is malformed.", false},
      {{"-H", "", "5^n+1"}, "-H : argument is malformed.", false},
      // Values that are not finite numbers are no size at all.
      {{"--hashtable", "nan", "5^n+1"}, "--hashtable nan: argument is malformed.", false},
      {{"-B", "inf", "5^n+1"}, "-B inf: argument is malformed.", false},
      {{"-H", "-Infinity", "5^n+1"}, "-H -Infinity: argument is malformed.", false},
      {{"-B", "1e999", "5^n+1"}, "-B 1e999: argument is malformed.", false},  // beyond double
      {{"-A", "abc", "5^n+1"}, "-A abc: argument is malformed.", false},
      {{"-A", "-1", "5^n+1"}, "-A -1: argument is out of range.", false},
      {{"--affinity", "4294967296", "5^n+1"}, "--affinity 4294967296: argument is out of range.", false},
      {{"-A", "3x", "5^n+1"}, "-A 3x: argument is malformed.", false},
      {{"-t", "1025", "5^n+1"}, "-t 1025: argument is out of range.", false},
      {{"--threads", "-1", "5^n+1"}, "--threads -1: argument is out of range.", false},
      // An exponent is digits: an empty or signed one is never read as 0.
      {{"-n", "5e", "-N", "4", "5^n+1"}, "-n 5e: argument is malformed.", false},
      {{"-P", "1e", "5^n+1"}, "-P 1e: argument is malformed.", false},
      {{"-t", "1e", "5^n+1"}, "-t 1e: argument is malformed.", false},
      {{"--pmax", "1e+3", "5^n+1"}, "--pmax 1e+3: argument is malformed.", false},
      {{"-P", "1e 3", "5^n+1"}, "-P 1e 3: argument is malformed.", false},
      {{"-P", "1e-3", "5^n+1"}, "-P 1e-3: argument is malformed.", false},
      // No prime lies below 3: a sieve never claims a bound of 1 or 2.
      {{"-P", "1", "5^n+1"}, "-P 1: argument is below 3, the smallest prime sieved.", false},
      {{"--pmax", "2", "5^n+1"}, "--pmax 2: argument is below 3, the smallest prime sieved.", false},
      // An argument without a digit is no number: never read as 0.
      {{"-P", "", "5^n+1"}, "-P : argument is malformed.", false},
      {{"--pmax=", "5^n+1"}, "--pmax : argument is malformed.", false},
      {{"-n", " ", "-N", "5", "5^n+1"}, "-n  : argument is malformed.", false},
      {{"-p", "e5", "5^n+1"}, "--pmin e5: argument is malformed.", false},
      {{"-B", "", "5^n+1"}, "-B : argument is malformed.", false},
      {{"--affinity=", "5^n+1"}, "--affinity : argument is malformed.", false},
      // A density so small that the hashtable would pass 1 GiB.
      {{"-H", "1e-5", "5^n+1"}, "-H 1e-5: argument is too small: the hashtable would exceed 1 GiB.", false},
      {{"--hashtable", "0.00006", "5^n+1"},
       "--hashtable 0.00006: argument is too small: the hashtable would exceed 1 GiB.", false},
      // Later options are not looked at once one has failed.
      {{"-q", "-r", "9999", "-h"}, "-r 9999: argument is out of range.", false},
  });
}

TEST(Cli, FlowErrors) {
  check_errors({
      {{}, "At least one sequence or input file must be specified.", true},
      {{"-q"}, "At least one sequence or input file must be specified.", false},
      {{"-n", "5", "-N", "100"}, "At least one sequence or input file must be specified.", true},
      {{"1^n+1"}, "Invalid base 1 in `command line'.", true},
      {{"-q", "3*0^n+1"}, "Invalid base 0 in `command line'.", false},
      // A number that does not fit is never cut to its field or wrapped.
      {{"18446744073709551616*2^n+1"},
       "Number `18446744073709551616' is out of range in sequence `18446744073709551616*2^n+1' from `command line'.",
       true},
      {{"-q", "-N", "5", "4294967298^n+1"},
       "Number `4294967298' is out of range in sequence `4294967298^n+1' from `command line'.", false},
      {{"-q", "-N", "5", "3*2^n+9223372036854775808"},
       "Number `+9223372036854775808' is out of range in sequence `3*2^n+9223372036854775808' from `command line'.",
       false},
      // Nothing may follow c: the sequence is not cut short, nor the text
      // taken as a file name.
      {{"-q", "3*2^n+1e3"}, "Text `e3' follows c in sequence `3*2^n+1e3' from `command line'.", false},
      {{"-q", "3*2^n+1.5"}, "Text `.5' follows c in sequence `3*2^n+1.5' from `command line'.", false},
      {{"-q", "3*2^n+1-2"}, "Text `-2' follows c in sequence `3*2^n+1-2' from `command line'.", false},
      {{"-q", "3*2^n+1 5*2^n+1"}, "Text `5*2^n+1' follows c in sequence `3*2^n+1 5*2^n+1' from `command line'.",
       false},
      // A long argument is quoted by its start only.
      {{"-q", "3*2^n+1 " + std::string(100000, 'x')},
       "Text `" + std::string(40, 'x') + "...' follows c in sequence `3*2^n+1 " + std::string(32, 'x') +
           "...' from `command line'.",
       false},
      {{"-q", "3*2^n+" + std::string(100000, '7')},
       "Number `+" + std::string(39, '7') + "...' is out of range in sequence `3*2^n+" + std::string(34, '7') +
           "...' from `command line'.",
       false},
      {{"4*3^n+1", "5^n-1"}, "Base 5 in `command line' does not match base 3 from `command line'.", true},
      // Options and operands may be mixed; all options are read first.
      {{"5^n+1", "-p", "100", "-P", "50"}, "--pmin 100 cannot be greater than --pmax 50.", true},
      {{"-p", "18446744073709551615", "-P", "1e19", "5^n+1"},
       "--pmin 18446744073709551615 cannot be greater than --pmax 10000000000000000000.", true},
      {{"-n", "10", "-N", "5", "5^n+1"}, "--nmin 10 cannot be greater than --nmax 5.", true},
      {{"--nmax", "4294967294", "-n", "4294967295", "2^n+1"},
       "--nmin 4294967295 cannot be greater than --nmax 4294967294.", true},
      // The numeric forms of the arguments, seen through the range check.
      {{"-n", "1e6", "-N", "0x10", "5^n+1"}, "--nmin 1000000 cannot be greater than --nmax 16.", true},
      {{"-n", "010", "-N", "7", "5^n+1"}, "--nmin 8 cannot be greater than --nmax 7.", true},
      {{"-n", "9", "-N", "8E0", "5^n+1"}, "--nmin 9 cannot be greater than --nmax 8.", true},
      {{"-p", "1e19", "-P", "1e18", "5^n+1"},
       "--pmin 10000000000000000000 cannot be greater than --pmax 1000000000000000000.", true},
  });
}

// These reach the candidate checks, which run before any sieving.
TEST(Cli, CandidateErrors) {
  check_errors({
      {{"3*2^n+1"}, "--nmax is a required argument when starting a new sieve.", true},
      {{"-N", "100", "3*5^n+1"}, "3*5^n+1: Every term is divisible by 2.", true},
      {{"-N", "100", "6*3^n+3"}, "6*3^n+3: b and c in k*b^n+c must be relatively prime.", true},
      {{"-N", "100", "4*5^n+2"}, "4*5^n+2: k and c in k*b^n+c must be relatively prime.", true},
      {{"-N", "100", "7*2^n+0"}, "7*2^n+0: b and c in k*b^n+c must be relatively prime.", true},
      {{"-N", "100", "0*2^n+1"}, "0*2^n+1: k in k*b^n+c must be positive.", true},
      {{"-N", "100", "0*2^n+3"}, "0*2^n+3: k and c in k*b^n+c must be relatively prime.", true},
      {{"-N", "100", "-g", "3*2^n+5"}, "3*2^n+5: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp.", true},
      {{"-N", "100", "--prp", "3*2^n+5"}, "3*2^n+5: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp.", true},
      // Sequences are checked in table order (k ascending), not argument order.
      {{"-N", "100", "5*2^n+3", "9*2^n+3", "3*2^n+1"}, "9*2^n+3: k and c in k*b^n+c must be relatively prime.", true},
      {{"-q", "-N", "100", "3*5^n+1"}, "3*5^n+1: Every term is divisible by 2.", false},
  });
}

TEST(Cli, RejectedOptionEndsBeforeAnythingElse) {
  struct {
    std::vector<std::string> args;
    const char *diagnostic;
  } cases[] = {
      {{"-j", "5^n+1"}, "invalid option"},
      {{"--bogus", "5^n+1"}, "unrecognized option"},
      {{"5^n+1", "-p"}, "requires an argument"},
      {{"-h", "-j"}, "invalid option"},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("cli-opt");
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 1) << describe(c.args);
    EXPECT_EQ(r.out, "") << describe(c.args);
    EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << describe(c.args) << ": " << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << describe(c.args);
    // the way on, as the last line
    const std::string hint = "\nTry 'quorlex --help' for more information.\n";
    EXPECT_EQ(r.err.size() >= hint.size() ? r.err.substr(r.err.size() - hint.size()) : r.err, hint) << r.err;
    EXPECT_TRUE(files_in(dir).empty()) << describe(c.args);
  }
}

const char *HELP =
    "Usage: quorlex [OPTION ...] <SEQUENCE|FILE ...>\n"
    " -p --pmin P0      Look for factors p in P0 <= p <= P1 ...\n"
    " -P --pmax P1\n"
    " -n --nmin N0      ... that divide k*b^n+c with N0 <= n <= N1.\n"
    " -N --nmax N1\n"
    " -k --kmin K0      Sieve K*b^n+c for each template k*b^n+c and K0 <= K <= K1.\n"
    " -K --kmax K1\n"
    " -o --output FILE  Write sieve to FILE instead of quorlex.out.\n"
    " -r --report X     Make status reports every X seconds (default 60).\n"
    "    --status-file FILE\n"
    "                   Append a JSON record of the progress to FILE at every report.\n"
    " -s --save X       Save sieve or write checkpoint every X minutes (default 60).\n"
    " -S --stop-rate X  Stop when it takes X seconds to eliminate a candidate.\n"
    "    --test-time T[@N]\n"
    "                   One test of a term takes T seconds at n=N: stop when removing is slower.\n"
    " -m --minimum X    Do not report factors smaller than X (default 100000).\n"
    " -B --babystep X   Adjust the number of baby steps by a factor of X.\n"
    " -H --hashtable X  Set maximum hashtable density to X (default 0.65).\n"
    " -F --force-base X Use subsequence base b^X.\n"
    " -L --limit-base X Limit subsequence base to b^Q with Q a divisor of X.\n"
    " -M --mod M,a,b,...\n"
    "                   Assume all factors p satisfy p=a(mod M) or p=b(mod M) or...\n"
    " -f --factors      Append reported factors to the file qxfactors.txt.\n"
    " -g --newpgen      Write sieve to NewPGen format files t*_b*_k*.npg.\n"
    " -G --prp          Write sieve to PRP/LLR (sorted by n) files t*_b*.prp.\n"
    " -w --pfgw         Write sieve to pfgw (sorted by n) file qx_b.pfgw.\n"
    " -a --abcd         Write sieve to abcd format file qx_b.abcd.\n"
    "    --split N      Write the sieve files of the end also as N parts of equal test work.\n"
    " -c --check        Check that reported factors really do divide. (Default).\n"
    "    --no-check     Do NOT check that reported factors really do divide.\n"
    " -C --checkpoint   Write (and resume from) checkpoint file `checkpoint.txt'.\n"
    " -x --apply-factors FILE\n"
    "                   Remove the terms that the factors in FILE divide.\n"
    " -d --duplicates   Report duplicate factors (ones that don't eliminate any n).\n"
    " -y --no-filter    Don't filter sieve primes for special sequences.\n"
    " -z --idle         Run at idle priority. (Default)\n"
    " -Z --no-idle      Don't adjust priority.\n"
    " -A --affinity N   Set affinity to CPU number N.\n"
    " -t --threads N    Use N sieving threads (default one per processor, 1 with -A).\n"
    " -v --verbose      Be verbose.\n"
    " -q --quiet        Be quiet.\n"
    " -h --help         Print this help.\n"
    " -V --version      Print the version and exit.\n"
    "    --factors-only Write only the factors of the rectangle of k and n (no sieve file).\n"
    "    --gfn N        Sieve x^N+1 (N a power of two) for the even x in N0 <= x <= N1.\n"
    " SEQUENCE ...      Sieve SEQUENCE of the form \"k*b^n+c\", e.g. \"1396*5^n-1\"\n"
    " FILE ...          Read sequences or resume sieving from FILE (also a GFN file).\n";

TEST(Cli, Help) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-h"}, std::string(BANNER) + HELP},
      {{"--help", "-v"}, std::string(BANNER) + HELP},
      // Help wins over operands and over later errors of the flow.
      {{"-h", "1^n+1", "-N", "3"}, std::string(BANNER) + HELP},
      {{"-q", "-h"}, ""},
      {{"-h", "-v", "-q"}, ""},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("cli-help");
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 0) << describe(c.args);
    EXPECT_EQ(r.out, c.out) << describe(c.args);
    EXPECT_EQ(r.err, "") << describe(c.args);
    EXPECT_TRUE(files_in(dir).empty()) << describe(c.args);
  }
}

// The version alone on standard output, whatever else is on the line:
// also with -q, before the help text and before any operand is looked at.
TEST(Cli, Version) {
  const std::vector<std::vector<std::string>> cases = {
      {"--version"}, {"-V"}, {"-q", "-V"}, {"-V", "-h"}, {"-h", "--version", "-v"}, {"1^n+1", "-V"},
  };
  for (const auto &args : cases) {
    std::string dir = make_scratch_dir("cli-version");
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 0) << describe(args);
    EXPECT_EQ(r.out, "quorlex 1.1.0\n") << describe(args);
    EXPECT_EQ(r.err, "") << describe(args);
    EXPECT_TRUE(files_in(dir).empty()) << describe(args);
  }
}

// ---- The option loop in-process ------------------------------------------

// The run of the child's program, whose options it prints as it exits.
run_context *child_run = nullptr;

// Printed by the child as it exits, whatever ends it: the options the
// program parsed and settled.
void dump_options() {
  const run_options &o = child_run->opts;
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  fprintf(stderr,
          "\n[p_min=%" PRIu64 " p_max=%" PRIu64 " n_min=%u n_max=%u output=%s report=%u save=%u stop=%u"
          " minimum=%" PRIu64 " B=%g H=%g F=%u L=%u flags=%d%d%d%d%d%d%d%d%d%d verbose=%d"
          " threads=%u policy=%d cpus=%d]\n",
          o.p_min, o.p_max, o.n_min, o.n_max, o.output_file ? o.output_file : "(none)", o.report_period,
          o.save_period, o.factor_stop_rate, o.min_factor_to_report, o.baby_step_factor, o.hash_max_density,
          o.subseq_force_base, o.subseq_limit_base, o.mod_form != nullptr, o.no_filter, o.factors, o.newpgen,
          o.prp, o.pfgw, o.abcd, o.check, o.checkpoint, o.duplicates, o.verbose, o.thread_count,
          sched_getscheduler(0), CPU_COUNT(&set));
}

[[noreturn]] void run_main(const std::vector<std::string> &args) {
  static std::vector<std::string> store;
  static std::vector<char *> argv;
  store = args;
  store.insert(store.begin(), "quorlex");
  argv.clear();
  for (std::string &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  optind = 0;  // full re-initialisation of getopt
  static run_context run;
  child_run = &run;
  atexit(dump_options);
  exit(quorlex_main(run, (int)store.size(), argv.data()));
}

TEST(CliOptions, ValuesAfterTheOptionLoop) {
  const char *defaults =
      "p_min=0 p_max=0 n_min=0 n_max=0 output=(none) report=60 save=3600 stop=0 minimum=100000 B=1 H=0.65 "
      "F=0 L=2880 flags=0000000100";
  struct {
    std::vector<std::string> args;
    const char *expect;  // a piece of the printed line
  } cases[] = {
      {{}, defaults},
      {{"-n", "1e6"}, "n_min=1000000 "},
      {{"-n", "0x10"}, "n_min=16 "},
      {{"-n", "010"}, "n_min=8 "},
      {{"-n", "4294967295"}, "n_min=4294967295 "},
      {{"--nmin", "0e18446744073709551615"}, "n_min=0 "},  // ends at once
      {{"-N", "4294967294"}, "n_max=4294967294 "},
      {{"-N", "42", "--nmax", "43"}, "n_max=43 "},  // the last one wins
      {{"-p", "18446744073709551615", "-P", "1844674407370955161e1"},
       "p_min=18446744073709551615 p_max=18446744073709551610 "},
      {{"--pmin", "1e19"}, "p_min=10000000000000000000 "},
      {{"-p", "0xffffffffffffffff"}, "p_min=18446744073709551615 "},
      {{"-r", "0"}, "report=3600 "},
      {{"-r", "3600"}, "report=3600 "},
      {{"--report", "7"}, "report=7 "},
      {{"-s", "0"}, "save=0 "},
      {{"-s", "2"}, "save=120 "},
      {{"-s", "71582788"}, "save=4294967280 "},
      {{"-S", "2"}, "stop=2000 "},
      {{"--stop-rate", "4294967"}, "stop=4294967000 "},
      {{"-S", "0.005"}, "stop=5 "},
      {{"-S", "2.25"}, "stop=2250 "},
      {{"-S", ".5"}, "stop=500 "},
      {{"-S", "0.0001"}, "stop=1 "},  // a positive rate below 1 ms is 1 ms, not 0 (never)
      {{"-S", "4294967.295"}, "stop=4294967295 "},
      {{"-m", "1e3"}, "minimum=1000 "},
      {{"-m", "0"}, "minimum=0 "},
      {{"-B", "2.5"}, "B=2.5 "},
      {{"-B", " 1e-1"}, "B=0.1 "},
      {{"--babystep", "0x1p-2"}, "B=0.25 "},
      {{"-H", "0.5"}, "H=0.5 "},
      {{"-H", "5e-1"}, "H=0.5 "},
      {{"-F", "0", "-L", "0"}, "F=1 L=1 "},
      {{"--force-base", "12", "--limit-base", "720"}, "F=12 L=720 "},
      {{"-o", "x.out"}, "output=x.out "},
      {{"-f"}, "flags=0010000100"},
      {{"-g", "-G"}, "flags=0001100100"},
      {{"-w", "-a"}, "flags=0000011100"},
      {{"--no-check"}, "flags=0000000000"},
      {{"--no-check", "-c"}, "flags=0000000100"},
      {{"-C", "-d", "-y"}, "flags=0100000111"},
      {{"--checkpoint", "--duplicates", "--no-filter", "--factors"}, "flags=0110000111"},
      {{"-v"}, "verbose=2 "},
      {{"-v", "-q"}, "verbose=0 "},
      {{"-q", "-v"}, "verbose=2 "},
      {{"-t", "1024"}, "threads=1024 "},
      {{"--threads", "0x10"}, "threads=16 "},
      {{"-A", "0"}, "threads=1 "},  // meant for one processor
      {{"-t", "5", "-A", "0"}, "threads=5 "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // Help ends the run right after the options; -q keeps it silent unless
    // the case itself sets the verbosity.
    args.insert(args.begin(), "-q");
    args.push_back("-h");
    EXPECT_EXIT(run_main(args), ::testing::ExitedWithCode(0), regex_literal(c.expect)) << describe(c.args);
  }
}

// The idle switch is applied after the operand check and before the
// operands are read; a bad base then ends the run.
TEST(CliOptions, IdlePriorityIsTheDefault) {
  struct {
    std::vector<std::string> args;
    int policy;
  } cases[] = {
      {{"-q", "1^n+1"}, SCHED_IDLE},
      {{"-q", "-Z", "1^n+1"}, sched_getscheduler(0)},
      {{"-q", "-Z", "--idle", "1^n+1"}, SCHED_IDLE},
      {{"-q", "-z", "--no-idle", "1^n+1"}, sched_getscheduler(0)},
      {{"-q", "-Z"}, sched_getscheduler(0)},  // no operand: fails before step 4
      {{"-q"}, sched_getscheduler(0)},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(run_main(c.args), ::testing::ExitedWithCode(1), "policy=" + std::to_string(c.policy) + " ")
        << describe(c.args);
  }
}

TEST(CliOptions, AffinityIsAppliedAtOnce) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::string all = "cpus=" + std::to_string(CPU_COUNT(&set)) + "\\]";
  // Out of 0..31 up to the limit: nothing changes, and the largest number
  // does not wrap round to a processor number.
  for (const char *n : {"32", "1e9", "4294967295", "0xffffffff"})
    EXPECT_EXIT(run_main({"-q", "-A", n, "-h"}), ::testing::ExitedWithCode(0), all) << n;
  if (CPU_COUNT(&set) < 2 || !CPU_ISSET(1, &set)) GTEST_SKIP() << "processor 1 not available";
  // Automatic base: 0x1 is processor 1.
  EXPECT_EXIT(run_main({"-q", "--affinity", "0x1", "-h"}), ::testing::ExitedWithCode(0), "cpus=1\\]");
}

// ---- The option table and the documents made from it --------------------

// The folder of the built program, where the build writes the manual page
// and the bash completion.
std::string build_dir() {
  std::string bin = QUORLEX_BIN;
  return bin.substr(0, bin.rfind('/'));
}

// "-p" and "--pmin" of every row.
std::set<std::string> table_option_names() {
  std::set<std::string> names;
  for (size_t i = 0; i < option_row_count; i++) {
    if (option_rows[i].letter != 0) names.insert(std::string("-") + option_rows[i].letter);
    names.insert(std::string("--") + option_rows[i].long_name);
  }
  return names;
}

// The words of text that are option names: - or -- and a letter or digit.
void add_option_words(std::set<std::string> &names, const std::string &text, size_t max_words = SIZE_MAX) {
  std::istringstream words(text);
  std::string w;
  for (size_t i = 0; i < max_words && words >> w; i++) {
    size_t dashes = w.compare(0, 2, "--") == 0 ? 2 : w[0] == '-' ? 1 : 0;
    if (dashes != 0 && w.size() > dashes && isalnum((unsigned char)w[dashes])) names.insert(w);
  }
}

// The lines of text from the one that starts with first, for as long as
// they start with prefix.
std::string lines_from(const std::string &text, const std::string &first, const std::string &prefix) {
  std::string out;
  size_t at = text.find(first);
  for (; at != std::string::npos && text.compare(at, prefix.size(), prefix) == 0;) {
    size_t end = text.find('\n', at);
    out += text.substr(at, end - at) + "\n";
    at = end == std::string::npos ? end : end + 1;
  }
  return out;
}

// -h, the manual page, the bash completion and README's table each name
// every option of the table and no other, and say what its row says.
TEST(CliOptions, DocumentsAgreeWithTheOptionTable) {
  const std::set<std::string> names = table_option_names();

  std::string dir = make_scratch_dir("cli-docs");
  run_result help = run_quorlex({"-h"}, dir);
  ASSERT_EQ(help.status, 0);
  std::set<std::string> in_help;
  for (const std::string &line : split_lines(help.out)) add_option_words(in_help, line, 2);
  EXPECT_EQ(in_help, names);
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    EXPECT_NE(help.out.find(row.help), std::string::npos) << row.long_name;
    // A default named in -h is the table's.
    const std::string text = row.help, deflt = row.deflt;
    size_t d = text.find("(default ");
    if (d != std::string::npos) {
      std::string shown = text.substr(d + 9, text.find_first_of(" ,)", d + 9) - d - 9);
      EXPECT_EQ(deflt.substr(0, deflt.find(' ')), shown) << row.long_name;
    }
    EXPECT_EQ(text.find("(Default)") != std::string::npos, deflt == "on") << row.long_name;
  }

  // The built page holds the table's OPTIONS, whose items name the options.
  const std::string page = read_file(build_dir() + "/quorlex.1");
  size_t from = page.find("\n.SH OPTIONS\n"), to = page.find("\n.SH ", from + 1);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  from += sizeof "\n.SH OPTIONS\n" - 1;
  EXPECT_EQ(page.substr(from, to + 1 - from), man_options());
  std::set<std::string> in_page;
  std::vector<std::string> lines = split_lines(page.substr(from, to - from));
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i] != ".TP") continue;
    std::string head;  // \- read as -
    for (char ch : lines[i + 1])
      if (ch != '\\') head += ch;
    add_option_words(in_page, head);
  }
  EXPECT_EQ(in_page, names);

  const std::string completion = read_file(build_dir() + "/quorlex.bash-completion");
  EXPECT_EQ(completion, bash_completion());
  size_t list = completion.find("compgen -W '");
  ASSERT_NE(list, std::string::npos);
  list += sizeof "compgen -W '" - 1;
  std::set<std::string> in_completion;
  add_option_words(in_completion, completion.substr(list, completion.find('\'', list) - list));
  EXPECT_EQ(in_completion, names);

  const std::string readme = read_file(std::string(QX_SOURCE_DIR) + "/README.md");
  const std::string table = lines_from(readme, "| Option | Argument | Effect | Default | Limit |\n", "|");
  EXPECT_EQ(table, readme_option_table());
  std::set<std::string> in_readme;
  for (const std::string &line : split_lines(table)) {
    std::string first = line.substr(0, line.find(" |", 1));
    for (char &ch : first)
      if (ch == '`' || ch == ',') ch = ' ';
    add_option_words(in_readme, first);
  }
  EXPECT_EQ(in_readme, names);
}

// A number written in decimal, plus one.
std::string plus_one(std::string n) {
  size_t i = n.size();
  while (i > 0 && n[i - 1] == '9') n[--i] = '0';
  if (i == 0) return "1" + n;
  n[i - 1]++;
  return n;
}

// An option whose documented limit is a number takes that number and
// refuses the next one.
TEST(CliOptions, DocumentedLimitsAreThoseOfTheParser) {
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    const std::string limit = row.limit;
    if (limit.empty() || limit.find_first_not_of("0123456789") != limit.npos) continue;
    const std::string name = std::string("--") + row.long_name;
    EXPECT_EXIT(run_main({"-q", name, limit, "-h"}), ::testing::ExitedWithCode(0), "") << name;
    const std::string above = plus_one(limit);
    EXPECT_EXIT(run_main({"-q", name, above, "-h"}), ::testing::ExitedWithCode(1),
                regex_literal(name + " " + above + ": argument is out of range."))
        << name;
  }
}

// The completion loads in bash and completes option names, a FILE
// argument (also after --option=) and operands from the files of the
// folder, and nothing for another argument.
TEST(CliOptions, BashCompletion) {
  if (system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
  std::string dir = make_scratch_dir("cli-completion");
  write_file(dir + "/sieve.txt", "");
  const std::string script =
      "source '" + build_dir() + "/quorlex.bash-completion' || exit 1\n"
      "complete -p quorlex\n"
      "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quorlex; echo \"[${COMPREPLY[*]}]\"; }\n"
      "t quorlex --thr\n"
      "t quorlex --no-\n"
      "t quorlex -o s\n"
      "t quorlex --apply-factors = s\n"
      "t quorlex --pmin ''\n"
      "t quorlex -P 1e9 s\n";
  write_file(dir + "/t.sh", script);
  std::string cmd = "cd '" + dir + "' && bash t.sh 2>&1";
  FILE *f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(f), 0) << out;
  EXPECT_EQ(out,
            "complete -o filenames -F _quorlex quorlex\n"
            "[--threads]\n"
            "[--no-check --no-filter --no-idle]\n"
            "[sieve.txt]\n"
            "[sieve.txt]\n"
            "[]\n"
            "[sieve.txt]\n");
}

// ---- Status line and finish ----------------------------------------------

class RunFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    t = sieve_table();
    ASSERT_TRUE(enter_scratch_dir("cli-frame", &dir, &saved_cwd));
  }
  void TearDown() override {
    t = sieve_table();
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
  }
  std::string saved_cwd, dir;
  run_context run;               // the run whose frame is tried
  sieve_table &t = run.table;
  message_scope messages{run.messages};  // its messages, this thread's
};

TEST_F(RunFrame, StatusLine) {
  struct {
    uint32_t factors, remaining, per_term;
    const char *line;
  } cases[] = {
      {0, 0, 0, "p=997, 512 p/sec, 0 terms eliminated, 0 remain\n"},
      {1, 1, 0, "p=997, 512 p/sec, 1 term eliminated, 1 remains\n"},
      {17, 452, 1234, "p=997, 512 p/sec, 1.234 sec/n, 17 terms eliminated, 452 remain\n"},
      {2, 2, 5, "p=997, 512 p/sec, 0.005 sec/n, 2 terms eliminated, 2 remain\n"},
  };
  for (const auto &c : cases) {
    t.factor_count = c.factors;
    t.remaining_terms = c.remaining;
    run.messages.verbose = 1;
    testing::internal::CaptureStdout();
    print_status(run, 997, 512, c.per_term);
    run.messages.verbose = 0;
    print_status(run, 997, 512, c.per_term);  // nothing when quiet
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  t.factor_count = 0;
  t.remaining_terms = 0;
  run.messages.verbose = 1;
  testing::internal::CaptureStdout();
  print_status(run, 18446744073709551615u, 4294967295u, 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "p=18446744073709551615, 4294967295 p/sec, 0 terms eliminated, 0 remain\n");
}

// A fixed calendar time for the ETA: 2027-01-15 08:00:00 UTC.
int64_t fixed_wall_clock() { return 1800000000; }

// Sets TZ for the life of the object, then puts the old value back.
struct time_zone {
  std::string old;
  bool had;
  explicit time_zone(const char *tz) : had(getenv("TZ") != nullptr) {
    if (had) old = getenv("TZ");
    setenv("TZ", tz, 1);
    tzset();
  }
  ~time_zone() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};

// With -P the line goes on with the share of the primes done and, once a
// rate is known, the local time at which p_max is reached. Published values
// li(1e6) = 78627.549, li(1e7) = 664918.405, li(1e8) = 5762209.375 and
// li(1e9) = 50849234.957 give, for 1e6 <= p <= 1e9, 11.19% done at 1e8 and
// 1.15% at 1e7; moving from 1e7 to 1e8 in 60 s leaves 530.7 s to go.
TEST_F(RunFrame, StatusLineProgressAndEta) {
  struct {
    int given;
    uint64_t p, prev_p;
    uint32_t elapsed_ms;
    const char *tz, *tail;
    bool terminal = false;  // standard output a terminal: the time left too
  } cases[] = {
      {1, 100000000, 10000000, 60000, "UTC", ", 11.1% done, ETA 2027-01-15 08:08"},
      {1, 100000000, 10000000, 600000, "UTC", ", 11.1% done, ETA 2027-01-15 09:28"},  // 5307 s
      {1, 100000000, 10000000, 60000, "<+02>-2", ", 11.1% done, ETA 2027-01-15 10:08"},  // local time
      {1, 100000000, 0, 0, "UTC", ", 11.1% done"},                    // no rate yet
      {1, 100000000, 100000000, 60000, "UTC", ", 11.1% done"},        // p has not moved
      {1, 1000000, 1000000, 60000, "UTC", ", 0.0% done"},             // at p_min
      {1, 100000000, 99999998, 4294967295u, "UTC", ", 11.1% done"},   // ages away: no date
      {1, 999900000, 999800000, 1000, "UTC", ", 99.9% done, ETA 2027-01-15 08:00"},  // 99.99%, cut
      {0, 100000000, 10000000, 60000, "UTC", ""},  // the default p_max is no target
      {1, 100000000, 10000000, 60000, "UTC", ", 11.1% done, ETA 2027-01-15 08:08 (9m left)", true},
      {1, 100000000, 10000000, 600000, "UTC", ", 11.1% done, ETA 2027-01-15 09:28 (1h 28m left)", true},
      {1, 100000000, 99900000, 60000, "UTC", ", 11.1% done, ETA 2027-01-21 02:25 (5d 18h left)", true},
      {1, 999900000, 999800000, 1000, "UTC", ", 99.9% done, ETA 2027-01-15 08:00 (under a minute left)", true},
      {1, 100000000, 99999998, 4294967295u, "UTC", ", 11.1% done", true},
  };
  run.opts.p_min = 1000000;
  run.opts.p_max = 1000000000;
  t.factor_count = 17;
  t.remaining_terms = 452;
  run.messages.verbose = 1;
  run.wall_clock = fixed_wall_clock;
  for (const auto &c : cases) {
    time_zone zone(c.tz);
    run.opts.p_max_given = c.given;
    run.opts.terminal = c.terminal;
    testing::internal::CaptureStdout();
    print_status(run, c.p, 512, 0, c.prev_p, c.elapsed_ms);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "p=" + std::to_string(c.p) + ", 512 p/sec, 17 terms eliminated, 452 remain" + c.tail + "\n")
        << c.p << " " << c.prev_p << " " << c.elapsed_ms << " " << c.tz;
  }
}

TEST_F(RunFrame, StartLine) {
  run.opts.p_min = 3;
  run.opts.p_max = 4000000000003;
  t.n_min = 1;
  t.n_max = 20000;
  run.messages.verbose = 0;
  start_quorlex(run);
  std::vector<std::string> log = split_lines(read_file("quorlex.log"));
  ASSERT_EQ(log.size(), 1u);
  const std::string text = " quorlex started: 1 <= n <= 20000, 3 <= p <= 4000000000003";
  EXPECT_EQ(log[0].substr(log[0].size() - text.size()), text) << log[0];
}

// With an empty table and only the checkpoint selected, the two ways of
// finishing can be told apart by the checkpoint file.
TEST_F(RunFrame, FinishSavesBelowPmaxAndWritesAtPmax) {
  EXPECT_EXIT(
      {
        run.opts.p_min = 3;
        run.opts.p_max = 997;
        t.factor_count = 1;
        t.remaining_terms = 1;
        run.opts.checkpoint = true;
        run.opts.factors = true;
        run.opts.output_file = nullptr;
        run.messages.verbose = 1;
        test_run_output(run.table, run.opts);
        finish_quorlex(run, "SIGINT was received", 509);
        fprintf(stderr, "[%s]", read_file("checkpoint.txt").c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[pmin=509\nsieve=[0-9a-f]+\n\\]$");
  std::vector<std::string> log = split_lines(read_file("quorlex.log"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" quorlex stopped: at p=509 because SIGINT was received."), std::string::npos) << log[0];

  EXPECT_EXIT(
      {
        run.opts.p_min = 3;
        run.opts.p_max = 997;
        t.factor_count = 2;
        t.remaining_terms = 0;
        run.opts.checkpoint = true;
        run.opts.factors = true;
        run.opts.output_file = nullptr;
        run.messages.verbose = 0;
        test_run_output(run.table, run.opts);
        finish_quorlex(run, "--pmax was reached", 997);
        fprintf(stderr, "[%d]", (int)file_exists("checkpoint.txt"));
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[0\\]$");
  log = split_lines(read_file("quorlex.log"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find(" quorlex stopped: at p=997 because --pmax was reached."), std::string::npos) << log[1];
}

TEST_F(RunFrame, FinishSummary) {
  struct {
    uint32_t factors, remaining;
    const char *summary;
  } cases[] = {
      {0, 2, "Sieving 3 <= p <= 997 eliminated 0 terms, 2 remain.\n"},
      {1, 1, "Sieving 3 <= p <= 997 eliminated 1 term, 1 remains.\n"},
      {5, 0, "Sieving 3 <= p <= 997 eliminated 5 terms, 0 remain.\n"},
  };
  for (const auto &c : cases) {
    run.opts.p_min = 3;
    run.opts.p_max = 997;
    t.factor_count = c.factors;
    t.remaining_terms = c.remaining;
    run.opts.checkpoint = true;
    run.opts.factors = true;
    run.opts.output_file = nullptr;
    run.messages.verbose = 1;
    testing::internal::CaptureStdout();
    test_run_output(run.table, run.opts);
    finish_quorlex(run, "--pmax was reached", 997);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(c.summary) + "quorlex stopped: at p=997 because --pmax was reached.\n");
  }
}

// ---- Whole runs of the program -------------------------------------------

TEST(CliRun, SmallSieveRunsToPmax) {
  std::string dir = make_scratch_dir("cli-run");
  run_result r = run_quorlex({"-Z", "-P", "1000", "-n", "1", "-N", "100", "3*2^n+1"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, std::string(BANNER).size()), BANNER);
  EXPECT_NE(r.out.find("quorlex started: 1 <= n <= 100, 3 <= p <= 1000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sieving 3 <= p <= 1000 eliminated "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("quorlex stopped: at p=1000 because --pmax was reached.\n"), std::string::npos) << r.out;
  std::vector<std::string> log = split_lines(read_file(dir + "/quorlex.log"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" quorlex started: 1 <= n <= 100, 3 <= p <= 1000"), std::string::npos);
  EXPECT_NE(log[1].find(" quorlex stopped: at p=1000 because --pmax was reached."), std::string::npos);
  EXPECT_TRUE(file_exists(dir + "/quorlex.out"));

  // Quiet: nothing printed, the log still gets its lines.
  std::string qdir = make_scratch_dir("cli-runq");
  r = run_quorlex({"-q", "-Z", "-P", "1000", "-n", "1", "-N", "100", "3*2^n+1"}, qdir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(split_lines(read_file(qdir + "/quorlex.log")).size(), 2u);
  EXPECT_TRUE(file_exists(qdir + "/quorlex.out"));
}

// The summary and the stop line reach standard output (a file here) also
// when the process then ends by the signal, which skips exit's flush.
TEST(CliRun, InterruptedRunKeepsItsOutput) {
  std::string dir = make_scratch_dir("cli-int");
  pid_t pid = spawn_quorlex({"-Z", "-n", "1", "-N", "200000", "-P", "1e12", "1396*5^n-1"}, dir);
  // Factors reach the (buffered) output only after the first prime, when
  // the signal handlers are in place.
  bool sieving = wait_for_file_text(dir + "/.qx_stdout", " | ", 60);
  kill(pid, sieving ? SIGINT : SIGKILL);
  ASSERT_TRUE(sieving);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_EQ(r.signal, SIGINT) << r.out << r.err;
  EXPECT_NE(r.out.find("Sieving 3 <= p <= "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" because SIGINT was received.\n"), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir + "/quorlex.log").find(" because SIGINT was received."), std::string::npos);
}

// The files a run left in dir (not its log, nor the captured output), with
// their text.
std::map<std::string, std::string> run_files(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &n : files_in(dir))
    if (n[0] != '.' && n != "quorlex.log") files[n] = read_file(dir + "/" + n);
  return files;
}

// --split 1 writes what a run without it writes; --split N writes those
// same whole files and N parts beside each, at -P and at a stop by a signal.
TEST(CliRun, SplitWritesPartsBesideTheWholeFiles) {
  const std::vector<std::string> base = {"-q", "-Z", "-P", "20000", "-n", "1", "-N", "3000", "-g", "-G", "-w", "-a",
                                         "-o", "s.out", "3*2^n+1", "3*2^n-1", "2^n+7"};
  auto run_with = [&](const std::vector<std::string> &extra) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), base.begin(), base.end());
    std::string dir = make_scratch_dir("cli-split");
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return run_files(dir);
  };
  const std::map<std::string, std::string> plain = run_with({});
  ASSERT_EQ(plain.size(), 9u);  // s.out, 3 .npg, 3 .prp, .pfgw, .abcd
  EXPECT_EQ(run_with({"--split", "1"}), plain);
  std::map<std::string, std::string> split = run_with({"--split", "3"});
  for (const auto &[name, text] : plain) {
    EXPECT_EQ(split[name], text) << name;
    for (uint32_t j = 1; j <= 3; j++) {
      std::string part = part_file_name(name, j);
      ASSERT_TRUE(split.count(part)) << part;
      // The same header and bound (ABCD: its part's first sequence, from its first exponent there).
      const std::string head = split_lines(split[part])[0];
      if (name.ends_with(".abcd"))
        EXPECT_TRUE(head.ends_with("] // Sieved to 20000 with quorlex")) << part << ": " << head;
      else
        EXPECT_EQ(head, split_lines(text)[0]) << part;
      split.erase(part);
    }
    split.erase(name);
  }
  EXPECT_TRUE(split.empty());

  std::string dir = make_scratch_dir("cli-split-int");
  pid_t pid = spawn_quorlex({"-Z", "--split", "2", "-w", "-n", "1", "-N", "200000", "-P", "1e12", "1396*5^n-1"}, dir);
  bool sieving = wait_for_file_text(dir + "/.qx_stdout", " | ", 60);
  kill(pid, sieving ? SIGINT : SIGKILL);
  ASSERT_TRUE(sieving);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_EQ(r.signal, SIGINT) << r.out << r.err;
  std::map<std::string, std::string> files = run_files(dir);
  ASSERT_TRUE(files.count("qx_5.pfgw"));
  std::vector<std::string> whole = split_lines(files["qx_5.pfgw"]), joined;
  for (const char *part : {"qx_5-1.pfgw", "qx_5-2.pfgw"}) {
    ASSERT_TRUE(files.count(part)) << part;
    std::vector<std::string> lines = split_lines(files[part]);
    EXPECT_EQ(lines[0], whole[0]) << part;
    joined.insert(joined.end(), lines.begin() + 1, lines.end());
  }
  EXPECT_EQ(joined, std::vector<std::string>(whole.begin() + 1, whole.end()));
}

TEST(CliRun, DefaultOutputFile) {
  struct {
    std::vector<std::string> args;
    const char *output;
  } cases[] = {
      {{"-C"}, "quorlex.out"},
      {{"-C", "-f"}, "(none)"},
      {{"-f"}, "quorlex.out"},
      {{"-g"}, "(none)"},
      {{"-G"}, "(none)"},
      {{"-w"}, "(none)"},
      {{"-a"}, "(none)"},
      {{"-o", "mine.txt", "-w"}, "mine.txt"},
  };
  std::string dir, cwd;
  ASSERT_TRUE(enter_scratch_dir("cli-out", &dir, &cwd));
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // A candidate check fails right after the output file is chosen.
    for (const char *a : {"-q", "-Z", "-N", "100", "3*5^n+1"}) args.push_back(a);
    EXPECT_EXIT(run_main(args), ::testing::ExitedWithCode(1), std::string("output=") + regex_literal(c.output) + " ")
        << describe(c.args);
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// "-" is standard input, recognised like a file of any format: each
// format's sieve, piped, sieves on exactly as the file itself does. The
// own-format file is larger than a pipe holds at once.
TEST(CliRun, StandardInputIsReadAsAFile) {
  std::string src = make_scratch_dir("cli-stdin");
  run_result r = run_quorlex({"-q", "-n", "1", "-N", "200000", "-P", "100000", "-g", "-a", "-w", "-o", "quorlex.out",
                              "3*2^n+1"},
                             src);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"quorlex.out", "t16_b2_k3.npg", "qx_2.abcd", "qx_2.pfgw"}) {
    SCOPED_TRACE(name);
    std::string text = read_file(src + "/" + name);
    ASSERT_FALSE(text.empty());
    std::string as_file = make_scratch_dir("cli-stdin-file"), piped = make_scratch_dir("cli-stdin-pipe");
    write_file(as_file + "/" + name, text);
    r = run_quorlex({"-q", "-P", "300000", "-o", "again.out", name}, as_file);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_quorlex_piped({"-q", "-P", "300000", "-o", "again.out", "-"}, piped, text);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(piped + "/again.out"), read_file(as_file + "/again.out"));
  }
  if (read_file(src + "/quorlex.out").size() <= 65536) ADD_FAILURE() << "the own-format file fits one pipe buffer";

  struct {
    std::string input;
    std::vector<std::string> args;
    int status;
    const char *out_part, *err;
  } cases[] = {
      {"3*2^n+1\n5*2^n-1\n", {"-N", "100", "-P", "1000", "-"}, 0, "Read 2 sequences from input file `-'.\n", ""},
      {"pmin=1000\n3*2^n+1\n5\n", {"-P", "2000", "-"}, 0,
       "Read 1 term for 1 sequence from quorlex format file `-'.\n", ""},
      {"", {"-P", "1000", "-"}, 0, "Read 0 sequences from input file `-'.\nNo remaining terms to sieve\n", ""},
      {"this is no sieve\n", {"-P", "1000", "-"}, 1, "", "ERROR: Unrecognised sequence or file `-': line 1 is in no known format.\n"},
      // A long comment is a comment; any other line too long for a format
      // ends the run as soon as it is seen, however much input follows.
      {std::string("#").append(200000, 'c').append("\npmin=1000\n3*2^n+1\n5\n"), {"-P", "2000", "-"}, 0,
       "Read 1 term for 1 sequence from quorlex format file `-'.\n", ""},
      {std::string("3*2^n+1\n").append(8 << 20, '\0'), {"-P", "1000", "-"}, 1, "",
       "ERROR: Line 2 of input file `-' is longer than 4096 characters.\n"},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("cli-stdin-msg");
    r = run_quorlex_piped(c.args, dir, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_NE(r.out.find(c.out_part), std::string::npos) << c.input << r.out;
    EXPECT_EQ(r.err, c.err) << c.input;
  }
}

TEST(CliRun, OperandsThatAreNotSequences) {
  std::string dir = make_scratch_dir("cli-files");
  run_result r = run_quorlex({"-Z", "no-such-file.txt"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Failed to open input file `no-such-file.txt'.\n");
  EXPECT_EQ(r.out, BANNER);

  write_file(dir + "/junk.txt", "\x01\x02 this is no sieve\n");
  r = run_quorlex({"-Z", "junk.txt"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Unrecognised sequence or file `junk.txt': line 1 is in no known format.\n");
  write_file(dir + "/junk2.txt", "# a comment, then a line in no format\n\nhello\n");
  r = run_quorlex({"-Z", "junk2.txt"}, dir);
  EXPECT_EQ(r.err, "ERROR: Unrecognised sequence or file `junk2.txt': line 3 is in no known format.\n");
  EXPECT_EQ(r.out, BANNER);
}

TEST(CliRun, ModFilterArgument) {
  check_errors({{{"-M", "foo", "5^n+1"}, "-M foo: argument invalid.", false},
                {{"--mod", "", "5^n+1"}, "--mod : argument invalid.", false},
                // No odd prime has any of these forms: the run would sieve nothing.
                {{"-M", "4,0", "5^n+1"}, "-M 4,0: argument is satisfied by no odd prime.", false},
                {{"-M", "4,", "5^n+1"}, "-M 4,: argument is satisfied by no odd prime.", false},
                {{"--mod", "12,0,2,4,6,8,10", "5^n+1"}, "--mod 12,0,2,4,6,8,10: argument is satisfied by no odd prime.",
                 false},
                {{"-M", "10,0,5x", "5^n+1"}, "-M 10,0,5x: argument invalid.", false}});
  // The odd primes that divide the modulus count; so does one residue prime
  // to it. These runs start (and fail later, at the missing -N).
  for (const char *form : {"6,3", "3,0", "15,5", "4,0,3", "2,1"}) {
    std::string dir = make_scratch_dir("cli-mod");
    run_result r = run_quorlex({"-q", "-M", form, "2^n+3"}, dir);
    EXPECT_EQ(r.err, "ERROR: --nmax is a required argument when starting a new sieve.\n") << form;
  }
}

// Two of the files a run writes that are one file would destroy each
// other's records: the run stops before anything is written. So does an
// input file that something other than the sieve's own update would
// overwrite. A second name of the same file (a path, a link) is seen through.
TEST(CliRun, NamesThatAreOneFileAreRefused) {
  const std::string own = "pmin=1000\n3*2^n+1\n10\n12\n";
  struct {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // present before the run
    const char *message;
  } cases[] = {
      {{"-C", "-o", "checkpoint.txt"}, {}, "The sieve file `checkpoint.txt' and the checkpoint `checkpoint.txt' are the same file."},
      {{"-f", "-o", "qxfactors.txt"}, {}, "The sieve file `qxfactors.txt' and the factors file `qxfactors.txt' are the same file."},
      {{"-o", "quorlex.log"}, {}, "The sieve file `quorlex.log' and the log `quorlex.log' are the same file."},
      {{"-o", "./sub/../quorlex.log"}, {{"sub/x", ""}},
       "The sieve file `./sub/../quorlex.log' and the log `quorlex.log' are the same file."},
      {{"-w", "-o", "qx_2.pfgw"}, {}, "The sieve file `qx_2.pfgw' and the pfgw file `qx_2.pfgw' are the same file."},
      {{"-a", "-o", "qx_2.abcd"}, {}, "The sieve file `qx_2.abcd' and the ABCD file `qx_2.abcd' are the same file."},
      {{"-g", "-o", "t16_b2_k3.npg"}, {}, "The sieve file `t16_b2_k3.npg' and the NewPGen file `t16_b2_k3.npg' are the same file."},
      {{"-G", "-o", "t16_b2.prp"}, {}, "The sieve file `t16_b2.prp' and the PRP file `t16_b2.prp' are the same file."},
      // The parts of --split are claimed with the whole files.
      {{"--split", "2", "-w", "-o", "qx_2-1.pfgw"}, {},
       "The sieve file `qx_2-1.pfgw' and the pfgw file `qx_2-1.pfgw' are the same file."},
      {{"-C", "checkpoint.txt"}, {{"checkpoint.txt", own}},
       "The input file `checkpoint.txt' and the checkpoint `checkpoint.txt' are the same file."},
      {{"-f", "qxfactors.txt"}, {{"qxfactors.txt", own}},
       "The input file `qxfactors.txt' and the factors file `qxfactors.txt' are the same file."},
      {{"quorlex.log"}, {{"quorlex.log", own}}, "The input file `quorlex.log' and the log `quorlex.log' are the same file."},
      {{"-o", "link.out", "in.txt"}, {{"in.txt", own}, {"quorlex.log", "old\n"}, {"=link.out", "quorlex.log"}},
       "The sieve file `link.out' and the log `quorlex.log' are the same file."},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("cli-names");
    for (const auto &[name, text] : c.files) {
      if (name[0] == '=') {
        ASSERT_EQ(symlink(text.c_str(), (dir + "/" + name.substr(1)).c_str()), 0);
        continue;
      }
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
      write_file(dir + "/" + name, text);
    }
    std::vector<std::string> before = files_in(dir);
    std::vector<std::string> args = {"-q", "-Z", "-N", "100", "-P", "1000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.files.empty() || c.files[0].first == "sub/x") args.push_back("3*2^n+1");
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1) << describe(args);
    EXPECT_EQ(r.err, std::string("ERROR: ") + c.message + "\n") << describe(args);
    EXPECT_EQ(files_in(dir), before) << describe(args) << ": nothing may be written";
    for (const auto &[name, text] : c.files) {
      if (name[0] == '=') continue;
      EXPECT_EQ(read_file(dir + "/" + name), text) << describe(args);
    }
  }
}

// A device is no file of records: it is written in place and never locked,
// so two runs may both write to /dev/null.
TEST(CliRun, DeviceOutputIsNotLocked) {
  std::string first_dir = make_scratch_dir("cli-dev1"), dir = make_scratch_dir("cli-dev2");
  pid_t first = spawn_quorlex({"-Z", "-N", "200000", "-P", "1e12", "-o", "/dev/null", "1396*5^n-1"}, first_dir);
  bool sieving = wait_for_file_text(first_dir + "/.qx_stdout", " | ", 60);
  run_result r = run_quorlex({"-q", "-Z", "-N", "100", "-P", "1000", "-o", "/dev/null", "-w", "3*2^n+1"}, dir);
  kill(first, sieving ? SIGINT : SIGKILL);
  run_result f = wait_quorlex(first, first_dir);
  ASSERT_TRUE(sieving);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir + "/qx_2.pfgw"));
  EXPECT_EQ(f.signal, SIGINT) << f.err;
  EXPECT_FALSE(file_exists("/dev/null.lock"));
}

// An output that cannot be written is found before the sieve: the run
// stops at once with the file and the reason, and writes nothing.
TEST(CliRun, UnwritableOutputStopsTheRunBeforeTheSieve) {
  struct {
    const char *what;
    std::vector<std::string> opts;
    const char *folder;  // a folder made at the name of a file the run writes (or none)
    const char *error;
  } cases[] = {
      {"empty output name", {"-o", ""}, nullptr, "ERROR: Failed to open output file `': No such file or directory.\n"},
      {"empty output name with the tester files", {"-g", "-w", "-f", "-C", "-o", ""}, nullptr,
       "ERROR: Failed to open output file `': No such file or directory.\n"},
      {"output is a folder", {"-o", "out.d"}, "out.d", "ERROR: Failed to open output file `out.d': Is a directory.\n"},
      {"output folder missing", {"-o", "missing/x.out"}, "out.d",
       "ERROR: Failed to open output file `missing/x.out': No such file or directory.\n"},
      {"with NewPGen files", {"-g", "-o", "missing/x.out"}, "out.d",
       "ERROR: Failed to open output file `missing/x.out': No such file or directory.\n"},
      {"factors file is a folder", {"-f", "-C", "-o", "x.out"}, "qxfactors.txt",
       "ERROR: Failed to open output file `qxfactors.txt': Is a directory.\n"},
      {"checkpoint is a folder", {"-C"}, "checkpoint.txt",
       "ERROR: Failed to open output file `checkpoint.txt': Is a directory.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir("cli-unwritable");
    if (c.folder != nullptr) {
      ASSERT_EQ(mkdir((dir + "/" + c.folder).c_str(), 0755), 0);
    }
    std::vector<std::string> args = {"-q", "-n", "1", "-N", "2000", "-P", "100000", "1396*5^n-1"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(file_exists(dir + "/quorlex.log")) << "the run began";
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE((c.folder != nullptr && n == c.folder) || n[0] == '.') << n << " was written";
    }
  }
}

// A run that fails once it has claimed its files (locked them) ends with
// the error and status 1, leaving no lock file and nothing else it made.
TEST(CliRun, FailureAfterTheClaimReleasesTheLocks) {
  struct {
    const char *what;
    std::vector<std::string> args;
    const char *checkpoint;  // the checkpoint file's text (or none)
    const char *error;
  } cases[] = {
      {"unreadable checkpoint", {"-C", "-f", "1396*5^n-1"}, "hello\n",
       "ERROR: Cannot read checkpoint from `checkpoint.txt'.\n"},
      {"candidate check", {"-f", "3*5^n+1"}, nullptr, "ERROR: 3*5^n+1: Every term is divisible by 2.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir("cli-claimed");
    if (c.checkpoint != nullptr) write_file(dir + "/checkpoint.txt", c.checkpoint);
    std::vector<std::string> args = {"-q", "-n", "1", "-N", "2000", "-P", "100000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "checkpoint.txt" || n[0] == '.') << n << " was left";
    }
    if (c.checkpoint != nullptr) {
      EXPECT_EQ(read_file(dir + "/checkpoint.txt"), c.checkpoint);
    }
  }
}

// A run writing many files (here a NewPGen file for each of 100 sequences)
// holds no descriptor per file: under a limit of 48 open files all of them
// are written.
TEST(CliRun, ManyOutputFilesNeedFewDescriptors) {
  std::string dir = make_scratch_dir("cli-many");
  std::vector<std::string> args = {"-q", "-t", "1", "-g", "-f", "-C", "-o", "all.out", "-n", "1", "-N", "100",
                                   "-P", "1000"};
  for (int k = 3; k < 203; k += 2) args.push_back(std::to_string(k) + "*2^n+1");
  struct rlimit old, lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  lim = old;
  lim.rlim_cur = 48;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  run_result r = run_quorlex(args, dir);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int npg = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".npg") == 0) npg++;
    EXPECT_EQ(n.find(".lock"), std::string::npos) << n << " outlived its run";
  }
  EXPECT_EQ(npg, 100);
  EXPECT_EQ(read_file(dir + "/all.out").rfind("pmin=1000\n", 0), 0u);
}

// A run whose final save fails keeps the old files, but it is no success:
// the warning says which file and why, the last line and the log say that
// the save failed, and the exit status is 1 (also after SIGINT).
TEST(CliRun, FailedFinalSaveEndsWithStatus1) {
  struct {
    const char *what;
    std::vector<std::string> opts;
    long max_file_bytes;  // 0: no limit
    bool interrupt;
    const char *warning;
    const char *reason;
  } cases[] = {
      {"disk full", {}, 1024, false,
       "WARNING: Problem closing file `quorlex.out': File too large; it keeps its old contents.\n",
       "--pmax was reached"},
      // -m 1e6: factor lines come slowly enough that stdout, limited too,
      // does not fill up before the signal is handled
      {"disk full at SIGINT", {"-m", "1000000"}, 16384, true,
       "WARNING: Problem closing file `quorlex.out': File too large; it keeps its old contents.\n",
       "SIGINT was received"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_scratch_dir("cli-save-fails");
    ASSERT_EQ(mkdir((dir + "/out.d").c_str(), 0755), 0);
    write_file(dir + "/quorlex.out", "old\n");
    std::vector<std::string> args = {"-Z", "-n", "1", "-N", c.interrupt ? "200000" : "20000",
                                     "-P", c.interrupt ? "1e12" : "100000", "1396*5^n-1"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    run_result r;
    if (c.interrupt) {
      pid_t pid = spawn_quorlex(args, dir, c.max_file_bytes);
      bool sieving = wait_for_file_text(dir + "/.qx_stdout", " | ", 60);
      kill(pid, sieving ? SIGINT : SIGKILL);
      r = wait_quorlex(pid, dir);
      ASSERT_TRUE(sieving);
    } else {
      r = c.max_file_bytes ? run_quorlex_limited(args, dir, c.max_file_bytes) : run_quorlex(args, dir);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, c.warning);
    std::vector<std::string> out = split_lines(r.out), log = split_lines(read_file(dir + "/quorlex.log"));
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(log.size(), 2u);
    std::string tail = std::string(" because ") + c.reason + ", but the final save failed.";
    EXPECT_EQ(out.back().substr(0, 22), "quorlex stopped: at p=") << out.back();
    EXPECT_EQ(out.back().substr(out.back().size() - tail.size()), tail) << out.back();
    EXPECT_NE(log[1].find(out.back()), std::string::npos) << log[1];
    EXPECT_EQ(read_file(dir + "/quorlex.out"), "old\n");
  }
}

// A run whose -M filter passes no prime at all must still
// answer SIGINT at once, with its save written and the stop logged: the
// driver polls events between batches of the prime generator whatever the
// filters pass.
TEST(DriverEvents, SigintStopsARunWhoseFilterPassesNoPrime) {
  std::string dir = make_scratch_dir("cli-filtered");
  // From p = 100 on, no prime is 3 mod 6: no prime ever reaches a kernel.
  pid_t pid = spawn_quorlex({"-Z", "-M", "6,3", "-p", "100", "-P", "1e12", "-n", "1", "-N", "1000", "3*2^n+1"}, dir);
  bool started = wait_for_file_text(dir + "/quorlex.log", " started: ", 60);
  sleep_ms(300);
  kill(pid, started ? SIGINT : SIGKILL);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; i++) {
    siginfo_t info{};
    ended = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    if (!ended) sleep_ms(10);
  }
  if (!ended) kill(pid, SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_TRUE(started) << r.out << r.err;
  EXPECT_TRUE(ended) << "SIGINT was not answered within 5 seconds";
  EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
  std::string log = read_file(dir + "/quorlex.log");
  size_t at = log.find(" stopped: at p=");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(" because SIGINT was received.", at), std::string::npos) << log;
  uint64_t p = std::stoull(log.substr(at + 15));
  EXPECT_EQ(read_file(dir + "/quorlex.out").rfind("pmin=" + std::to_string(p) + "\n", 0), 0u);
}

}  // namespace

// In a terminal the factor lines stay away (the factors file still gets
// them) and the status line is what is seen; -v prints them again. Out of a
// terminal every line is as it always was (the other tests).
TEST(Terminal, FactorLinesOnlyWithVerbose) {
  std::string dir = make_scratch_dir("terminal");
  auto in_terminal = [&](std::vector<std::string> args) {
    args.insert(args.begin(), QUORLEX_BIN);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      execv(QUORLEX_BIN, argv.data());
      _exit(127);
    }
    std::string out;
    char block[4096];
    for (ssize_t n; (n = read(master, block, sizeof block)) > 0;) out.append(block, (size_t)n);
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    return out;
  };
  const std::vector<std::string> run = {"-n", "1", "-N", "2000", "-P", "1e6", "-f", "-m", "1000", "1396*5^n-1"};
  std::vector<std::string> quiet = run, loud = run;
  loud.insert(loud.begin(), "-v");
  std::string seen = in_terminal(quiet);
  EXPECT_EQ(seen.find(" | 1396*5^"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Sieving 3 <= p <= 1000000 eliminated"), std::string::npos) << seen;
  std::string factors = read_file(dir + "/qxfactors.txt");
  EXPECT_NE(factors.find(" | 1396*5^"), std::string::npos);
  remove((dir + "/qxfactors.txt").c_str());
  EXPECT_NE(in_terminal(loud).find(" | 1396*5^"), std::string::npos);
  EXPECT_EQ(read_file(dir + "/qxfactors.txt"), factors);
}

// -n and -N with sieve files keep the terms of that range (in one line, and
// written so), whatever the file's format; a range that keeps nothing is
// refused.
TEST(TrimmedInput, KeepsTheTermsOfTheRange) {
  std::string dir = make_scratch_dir("trim");
  ASSERT_EQ(run_quorlex({"-q", "-n", "1", "-N", "5000", "-P", "1e5", "-o", "s.txt", "1396*5^n-1", "2*5^n+1"}, dir).status, 0);
  ASSERT_EQ(run_quorlex({"-q", "--gfn", "8", "-n", "2", "-N", "10000", "-P", "1e5", "-o", "g.txt"}, dir).status, 0);
  // The exponents of a file written with -G (one term a line after the header).
  auto exponents = [&](const std::vector<std::string> &args) {
    for (const std::string &f : files_in(dir))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".prp") == 0) remove((dir + "/" + f).c_str());
    std::vector<std::string> all = {"-P", "1e5", "-G"};
    all.insert(all.end(), args.begin(), args.end());
    run_result r = run_quorlex(all, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<uint32_t> ns;
    for (const std::string &f : files_in(dir))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".prp") == 0) {
        std::vector<std::string> lines = split_lines(read_file(dir + "/" + f));
        for (size_t i = 1; i < lines.size(); i++)
          if (!lines[i].empty()) ns.push_back((uint32_t)std::stoul(lines[i].substr(lines[i].find(' ') + 1)));
      }
    std::sort(ns.begin(), ns.end());
    return std::make_pair(ns, r.out);
  };
  auto [all, out_all] = exponents({"s.txt"});
  ASSERT_FALSE(all.empty());
  struct trim_case {
    std::vector<std::string> range;
    uint32_t n0, n1;
  } cases[] = {
      {{"-n", "1000", "-N", "2000"}, 1000, 2000},
      {{"-n", "4000"}, 4000, UINT32_MAX - 1},
      {{"-N", "700"}, 0, 700},
  };
  for (const trim_case &c : cases) {
    std::vector<std::string> args = c.range;
    args.push_back("s.txt");
    auto [ns, out] = exponents(args);
    std::vector<uint32_t> want;
    for (uint32_t n : all)
      if (n >= c.n0 && n <= c.n1) want.push_back(n);
    EXPECT_EQ(ns, want) << describe(c.range);
    std::string line = "Kept " + std::to_string(want.size()) + " terms with " + std::to_string(c.n0) + " <= n <= " +
                       std::to_string(c.n1) + " of the files read; " + std::to_string(all.size() - want.size()) +
                       " outside left out.\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  // A GFN file: the range is that of x.
  run_result g = run_quorlex({"-P", "1e5", "-n", "100", "-N", "200", "-o", "g2.txt", "g.txt"}, dir);
  ASSERT_EQ(g.status, 0) << g.out << g.err;
  EXPECT_NE(g.out.find(" with 100 <= x <= 200 of the files read; "), std::string::npos) << g.out;
  for (const std::string &l : split_lines(read_file(dir + "/g2.txt")))
    if (!l.empty() && l.rfind("ABC", 0) != 0) {
      uint32_t x = (uint32_t)std::stoul(l);
      EXPECT_TRUE(x >= 100 && x <= 200) << l;
    }
  run_result none = run_quorlex({"-P", "1e5", "-n", "9000", "-N", "9999", "-o", "t.txt", "s.txt"}, dir);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("ERROR: No term of the files read has 9000 <= n <= 9999.\n"), std::string::npos) << none.err;
}

// -o - writes the sieve to standard output (the file -o NAME would hold,
// byte for byte, once at the end) and the messages to standard error; a
// sieve read from standard input goes on to standard output.
TEST(CliRun, SieveToStandardOutput) {
  std::string dir = make_scratch_dir("stdout-sieve");
  const std::vector<std::string> seqs = {"-n", "1", "-N", "2000", "-P", "1e6", "1396*5^n-1", "2*5^n+1"};
  std::vector<std::string> named = {"-o", "ref.txt"}, piped = {"-o", "-"};
  named.insert(named.end(), seqs.begin(), seqs.end());
  piped.insert(piped.end(), seqs.begin(), seqs.end());
  run_result file = run_quorlex(named, dir);
  ASSERT_EQ(file.status, 0) << file.err;
  run_result out = run_quorlex(piped, dir);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, read_file(dir + "/ref.txt"));
  std::string messages = file.out;
  messages.replace(messages.find("`ref.txt'"), 9, "`-'");
  EXPECT_EQ(out.err, messages) << "the messages, on standard error";
  EXPECT_FALSE(file_exists(dir + "/-"));
}
