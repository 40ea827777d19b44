// The main flow of the program: the option table and loop, the reading and
// range checking of numeric option arguments, the help text, and the fixed
// order of the steps that follow the options.
#include "app/run.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/boinc_app.h"
#include "app/driver.h"
#include "app/events.h"
#include "app/frame.h"
#include "base/bitmap.h"
#include "base/global.h"
#include "base/priority.h"
#include "base/text.h"
#include "base/util.h"
#include "engine/bsgs.h"
#include "engine/hashtable.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/gfn_reader.h"
#include "io/output_files.h"
#include "io/reader.h"
#include "io/writers.h"
#include "sieve/candidates.h"
#include "sieve/factors.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"

#define DESC "A sieve for integer sequences in n of the form k*b^n+c"
// QX_VERSION comes from the build (the version of the CMake project).
#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

#define DEFAULT_OUTPUT_FILE "quorlex.out"

// The longest period of status reports (-r), in seconds; -r 0 asks for it.
static const uint32_t MAX_REPORT_PERIOD = 3600;

static const char short_opts[] = "p:P:n:N:o:r:s:S:m:B:H:F:L:M:fgGwacCx:dyzZA:t:vqhV";

// --no-check and --gfn have no short form: their characters '1' and '2' are
// not in short_opts.
static const struct option long_opts[] = {
    {"pmin", required_argument, nullptr, 'p'},
    {"pmax", required_argument, nullptr, 'P'},
    {"nmin", required_argument, nullptr, 'n'},
    {"nmax", required_argument, nullptr, 'N'},
    {"output", required_argument, nullptr, 'o'},
    {"report", required_argument, nullptr, 'r'},
    {"save", required_argument, nullptr, 's'},
    {"stop-rate", required_argument, nullptr, 'S'},
    {"minimum", required_argument, nullptr, 'm'},
    {"babystep", required_argument, nullptr, 'B'},
    {"hashtable", required_argument, nullptr, 'H'},
    {"force-base", required_argument, nullptr, 'F'},
    {"limit-base", required_argument, nullptr, 'L'},
    {"mod", required_argument, nullptr, 'M'},
    {"factors", no_argument, nullptr, 'f'},
    {"newpgen", no_argument, nullptr, 'g'},
    {"prp", no_argument, nullptr, 'G'},
    {"pfgw", no_argument, nullptr, 'w'},
    {"abcd", no_argument, nullptr, 'a'},
    {"check", no_argument, nullptr, 'c'},
    {"no-check", no_argument, nullptr, '1'},
    {"checkpoint", no_argument, nullptr, 'C'},
    {"apply-factors", required_argument, nullptr, 'x'},
    {"duplicates", no_argument, nullptr, 'd'},
    {"no-filter", no_argument, nullptr, 'y'},
    {"idle", no_argument, nullptr, 'z'},
    {"no-idle", no_argument, nullptr, 'Z'},
    {"affinity", required_argument, nullptr, 'A'},
    {"threads", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"gfn", required_argument, nullptr, '2'},
    {nullptr, 0, nullptr, 0}};

// getopt_long writes opt_ind only when it matches a long option, so it keeps
// the index of the last long option met (0 before any), and argerror names a
// short option in its long form when that entry has the same character.
static int opt_ind = 0;
static int opt_c = 0;

[[noreturn]] static void argerror(const char *text) {
  if (long_opts[opt_ind].val == opt_c)
    error("--%s %s: argument %s.", long_opts[opt_ind].name, optarg, text);
  else
    error("-%c %s: argument %s.", opt_c, optarg, text);
}

// The current option argument as a number not above limit: decimal, 0x
// hexadecimal or 0 octal, optionally followed by eN for a factor 10^N.
static uint64_t parse_uint(uint64_t limit) {
  const char *p = optarg;
  while (is_blank(*p)) p++;
  // strtoull would take -1 as 18446744073709551615: a sign is never valid.
  if (*p == '-') argerror("is out of range");

  char *tail;
  errno = 0;
  uint64_t num = strtoull(optarg, &tail, 0);
  // No digit at all (an empty argument, or "e5") is no number, not 0.
  if (tail == optarg) argerror("is malformed");
  if (errno != 0 || num > limit) argerror("is out of range");

  if (*tail == 'e' || *tail == 'E') {
    // The exponent is digits: 5e, 5e+3 or 5e 3 is no number.
    if (!isdigit((unsigned char)tail[1])) argerror("is malformed");
    errno = 0;
    unsigned long expo = strtoul(tail + 1, &tail, 0);
    if (errno != 0) argerror("is out of range");
    if (*tail != '\0') argerror("is malformed");
    // Once the value is 0 it stays 0: stop, or a huge exponent would loop
    // for ever.
    for (; expo > 0 && num != 0; expo--) {
      if (num > limit / 10) argerror("is out of range");
      num *= 10;
    }
  } else if (*tail != '\0') {
    argerror("is malformed");
  }
  return num;
}

// True when the current option argument holds nothing but white space.
static bool empty_argument() {
  const char *p = optarg;
  while (is_blank(*p)) p++;
  return *p == '\0';
}

// The current option argument as a floating-point number greater than 0,
// in any form strtod reads; nothing may follow it (1,5 or 1x is no 1).
static double parse_positive_double() {
  if (empty_argument()) argerror("is malformed");
  char *tail;
  double value = strtod(optarg, &tail);
  if (tail == optarg || *tail != '\0') argerror("is malformed");
  if (!std::isfinite(value)) argerror("is malformed");  // inf, nan, or beyond double
  if (!(value > 0.0)) argerror("must be positive");
  return value;
}

// The largest table for the most baby steps a prime may take
// (BABY_STEPS_MAX) at density H has about BABY_STEPS_MAX / H slots of 2
// bytes: a density below this bound would ask for more than 1 GiB.
static const double MIN_HASH_DENSITY = (double)BABY_STEPS_MAX / (double)(UINT32_C(1) << 29);

// Whether some odd prime p has p = r (mod M) for a residue r of the -M
// filter just read (M = prime_filter_modulus, the residues in
// prime_filter_residues). A residue prime to M has
// infinitely many; any other can only be an odd prime dividing M itself
// (r = p, or r = 0 with M = p). A filter that passes no prime would leave the
// run sieving nothing at all until p_max.
static bool mod_form_admits_odd_prime() {
  auto is_odd_prime = [](uint32_t x) {
    if (x < 3 || x % 2 == 0) return false;
    for (uint32_t q = 3; q <= x / q; q += 2)
      if (x % q == 0) return false;
    return true;
  };
  const uint32_t mod = prime_filter_modulus;
  const uint32_t *map = prime_filter_residues;
  for (uint32_t r = first_bit(map); r < mod; r = next_bit(map, r + 1)) {
    if (std::gcd(r, mod) == 1) return true;
    if (r != 0 && mod % r == 0 && is_odd_prime(r)) return true;
    if (r == 0 && is_odd_prime(mod)) return true;
  }
  return false;
}

// The -A argument; numbers above INT_MAX are held there, so that none can
// wrap round to a valid processor number.
static int parse_cpu_number() {
  uint64_t value = parse_uint(UINT32_MAX);
  return value > INT_MAX ? INT_MAX : (int)value;
}

// The options that change nothing in a GFN sieve, in the order of their
// warnings: it has no baby steps (-B) and no subsequences (-F, -L), and
// sieves the primes p = 1 (mod 2N) with no filter of their own (-M, -y).
static const char gfn_unused_opts[] = "BFHLMy";

// Warns of each option of gfn_unused_opts given (given[i] for the i-th).
static void warn_unused_in_gfn(const bool *given) {
  for (size_t i = 0; gfn_unused_opts[i] != '\0'; i++) {
    if (!given[i]) continue;
    const struct option *o = long_opts;
    while (o->val != gfn_unused_opts[i]) o++;
    warning("-%c (--%s) does nothing for a GFN sieve.", gfn_unused_opts[i], o->name);
  }
}

static void banner() { report("%s %s -- %s.", PROGRAM_NAME, QX_VERSION, DESC); }

static void help() {
  report("Usage: %s [OPTION ...] <SEQUENCE|FILE ...>", PROGRAM_NAME);
  report(" -p --pmin P0      Look for factors p in P0 <= p <= P1 ...");
  report(" -P --pmax P1");
  report(" -n --nmin N0      ... that divide k*b^n+c with N0 <= n <= N1.");
  report(" -N --nmax N1");
  report(" -o --output FILE  Write sieve to FILE instead of %s.", DEFAULT_OUTPUT_FILE);
  report(" -r --report X     Make status reports every X seconds (default %u).", DEFAULT_REPORT_PERIOD);
  report(" -s --save X       Save sieve or write checkpoint every X minutes (default %u).", DEFAULT_SAVE_PERIOD / 60);
  report(" -S --stop-rate X  Stop when it takes X seconds to eliminate a candidate.");
  report(" -m --minimum X    Do not report factors smaller than X (default %" PRIu64 ").", DEFAULT_MIN_FACTOR);
  report(" -B --babystep X   Adjust the number of baby steps by a factor of X.");
  report(" -H --hashtable X  Set maximum hashtable density to X (default %.2f).", DEFAULT_HASH_DENSITY);
  report(" -F --force-base X Use subsequence base b^X.");
  report(" -L --limit-base X Limit subsequence base to divisors of b^X.");
  report(" -M --mod M,a,b,.. Assume all factors p satisfy p=a(mod M) or p=b(mod M) or...");
  report(" -f --factors      Append reported factors to the file %s.", factors_file_name);
  report(" -g --newpgen      Write sieve to NewPGen format files t*_b*_k*.%s.", "npg");
  report(" -G --prp          Write sieve to PRP/LLR (sorted by n) files t*_b*.%s.", "prp");
  report(" -w --pfgw         Write sieve to pfgw (sorted by n) file qx_b.%s.", "pfgw");
  report(" -a --abcd         Write sieve to abcd format file qx_b.%s.", "abcd");
  report(" -c --check        Check that reported factors really do divide. (Default).");
  report("    --no-check     Do NOT check that reported factors really do divide.");
  report(" -C --checkpoint   Write (and resume from) checkpoint file `%s'.", checkpoint_file_name);
  report(" -x --apply-factors FILE  Remove the terms that the factors in FILE divide.");
  report(" -d --duplicates   Report duplicate factors (ones that don't eliminate any n).");
  report(" -y --no-filter    Don't filter sieve primes for special sequences.");
  report(" -z --idle         Run at idle priority. (Default)");
  report(" -Z --no-idle      Don't adjust priority.");
  report(" -A --affinity N   Set affinity to CPU number N.");
  report(" -t --threads N      Use N sieving threads (default: all processors).");
  report(" -v --verbose      Be verbose.");
  report(" -q --quiet        Be quiet.");
  report(" -h --help         Print this help.");
  report(" -V --version      Print the version and exit.");
  report("    --gfn N        Sieve x^N+1 (N a power of two) for the even x in N0 <= x <= N1.");
  report(" SEQUENCE ...      Sieve SEQUENCE of the form \"k*b^n+c\", e.g. \"1396*5^n-1\"");
  report(" FILE ...          Read sequences or resume sieving from FILE (also a GFN file).");
}

// After -x without -P, or with nothing left to sieve: the sieve is written
// as it stands, with the bound in force (the factors do not show which
// primes were covered), and nothing is sieved.
static int stop_after_applying(sieve_table &t, int status) {
  uint64_t p = p_min < 3 ? 3 : p_min;
  write_output_files(t, p);
  logger("%s stopped: at p=%" PRIu64 " because %s.", PROGRAM_NAME, p, "factors were applied");
  close_factors_file();
  return status;
}

// The reader's poll: a SIGINT or SIGTERM received while the inputs are
// read ends the run there, at the bound known so far. Nothing was sieved,
// so nothing is written, and a half-read sieve never is.
static void stop_if_signalled_reading() { stop_if_signalled(p_min < 3 ? 3 : p_min); }

// The run on its table t, which the run's options and inputs fill.
static int run(sieve_table &t, int argc, char **argv) {
  // A run is usually watched through a redirected log: each status line and
  // factor should reach it as soon as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A file that reaches the size limit (ulimit -f) is as a full disk: the
  // write fails (EFBIG) and is handled where it is made, instead of SIGXFSZ
  // ending the process in the middle of a line.
  signal(SIGXFSZ, SIG_IGN);
  make_new_failure_fatal();
  boinc_app_init();
  int idle_opt = 1;
  int help_opt = 0;
  int affinity_opt = 0;
  int threads_opt = 0;
  int version_opt = 0;
  uint32_t gfn_opt = 0;
  bool gfn_unused_given[sizeof gfn_unused_opts - 1] = {};

  while ((opt_c = getopt_long(argc, argv, short_opts, long_opts, &opt_ind)) != -1) {
    if (const char *at = opt_c != 0 ? strchr(gfn_unused_opts, opt_c) : nullptr)
      gfn_unused_given[at - gfn_unused_opts] = true;
    switch (opt_c) {
      case 'p': p_min = parse_uint(UINT64_MAX); break;
      case 'P':
        p_max = parse_uint(UINT64_MAX);
        // 0 asks for the default range; 1 and 2 would sieve no prime at all,
        // and a sieve file must never claim a bound below the first prime.
        if (p_max == 1 || p_max == 2) argerror("is below 3, the smallest prime sieved");
        break;
      case 'n': n_min = (uint32_t)parse_uint(UINT32_MAX); break;
      case 'N': n_max = (uint32_t)parse_uint(UINT32_MAX - 1); break;
      case 'o': output_file = optarg; break;
      case 'r':
        report_period = (uint32_t)parse_uint(MAX_REPORT_PERIOD);
        if (report_period == 0) report_period = MAX_REPORT_PERIOD;
        break;
      case 's': save_period = 60 * (uint32_t)parse_uint(UINT32_MAX / 60); break;
      case 'S': factor_stop_rate = 1000 * (uint32_t)parse_uint(UINT32_MAX / 1000); break;
      case 'm': min_factor_to_report = parse_uint(UINT64_MAX); break;
      case 'B': baby_step_factor = parse_positive_double(); break;
      case 'H':
        hash_max_density = parse_positive_double();
        if (hash_max_density < MIN_HASH_DENSITY) argerror("is too small: the hashtable would exceed 1 GiB");
        break;
      case 'F':
        subseq_force_base = (uint32_t)parse_uint(UINT32_MAX);
        if (subseq_force_base == 0) subseq_force_base = 1;
        break;
      case 'L':
        subseq_limit_base = (uint32_t)parse_uint(UINT32_MAX);
        if (subseq_limit_base == 0) subseq_limit_base = 1;
        break;
      case 'M':
        if (!parse_mod_form(optarg)) argerror("invalid");
        if (!mod_form_admits_odd_prime()) argerror("is satisfied by no odd prime");
        mod_filter_opt = 1;
        break;
      case 'f': factors_opt = 1; break;
      case 'g': newpgen_opt = 1; break;
      case 'G': prp_opt = 1; break;
      case 'w': pfgw_opt = 1; break;
      case 'a': abcd_opt = 1; break;
      case 'c': check_opt = 1; break;
      case '1': check_opt = 0; break;
      case 'C': checkpoint_opt = 1; break;
      case 'x': add_factors_file(boinc_app_file(optarg)); break;
      case 'd': duplicates_opt = 1; break;
      case 'y': no_filter_opt = 1; break;
      case 'z': idle_opt = 1; break;
      case 'Z': idle_opt = 0; break;
      case 'A':
        set_cpu_affinity(parse_cpu_number());
        affinity_opt = 1;
        break;
      case 't':
        thread_count = (uint32_t)parse_uint(1024);
        threads_opt = 1;
        break;
      case 'v': verbose = 2; break;
      case 'q': verbose = 0; break;
      case 'h': help_opt = 1; break;
      case 'V': version_opt = 1; break;
      case '2':
        gfn_opt = (uint32_t)parse_uint(UINT32_MAX);
        if (!gfn_exponent_valid(gfn_opt)) argerror("is not a power of two of at least 2");
        break;
      default: return 1;  // getopt_long has printed its diagnostic
    }
  }

  // Asked for by name, so printed also with -q, and alone.
  if (version_opt) {
    printf("%s %s\n", PROGRAM_NAME, QX_VERSION);
    exit(0);
  }

  if (verbose != 0) banner();

  if (help_opt) {
    help();
    exit(0);
  }
  boinc_app_names();

  if (optind >= argc && gfn_opt == 0) error("At least one sequence or input file must be specified.");
  if (gfn_opt != 0 && optind < argc)
    error("--gfn %u starts a new GFN sieve of x^%u+1 for -n <= x <= -N: `%s' cannot be added to it.", gfn_opt,
          gfn_opt, argv[optind]);

  if (idle_opt) set_idle_priority();
  // One sieving thread per processor we may run on; with -A the run is
  // meant for one processor, and under a BOINC client for those it gave.
  if (!threads_opt) thread_count = affinity_opt ? 1 : boinc_app_threads();
  if (thread_count == 0) thread_count = default_thread_count();

  // Before the inputs are read, which can take long: a stop from here on is
  // a clean one. A read waiting on standard input returns on the signal.
  install_signal_handlers(false);
  set_read_poll(stop_if_signalled_reading);
  t.n_min = n_min;  // the input settles the table's range from here on
  t.n_max = n_max;
  check_factors_files();
  if (gfn_opt != 0) gfn_new_sieve(t, gfn_opt, "--gfn");
  std::vector<const char *> input_files;
  for (int i = optind; i < argc; i++) {
    gfn_refuse_mix(argv[i]);  // nothing may follow a GFN file
    if (parse_input_seq_str(t, argv[i], "command line") == UINT32_MAX) {
      const char *name = boinc_app_file(argv[i]);
      if (!read_input_file(t, name))
        error("Unrecognised sequence or file `%s': line %d is in no known format.", argv[i], line_counter);
      input_files.push_back(name);
    }
  }
  if (t.isGFN) warn_unused_in_gfn(gfn_unused_given);

  // A GFN sieve writes its GFN file alone (by default gfn_N.pfgw).
  static std::string gfn_default;
  if (t.isGFN && output_file == nullptr && !(checkpoint_opt && factors_opt)) {
    gfn_default = gfn_file_name(t);
    output_file = boinc_app_file(gfn_default.c_str());
  }
  if (output_file == nullptr && !format_option_given() && !(checkpoint_opt && factors_opt))
    output_file = boinc_app_file(DEFAULT_OUTPUT_FILE);

  // Interrupted file writes resume from here on. The checkpoint is one of
  // the files claimed; a stop from here on releases them.
  install_signal_handlers();
  claim_output_files(t, input_files, factors_files());

  boinc_app_range(p_min);
  if (checkpoint_opt) read_checkpoint(t, p_min, p_max != 0 ? p_max : UINT64_MAX);

  if (p_max != 0 && p_max < p_min)
    error("--pmin %" PRIu64 " cannot be greater than --pmax %" PRIu64 ".", p_min, p_max);
  p_max_given = p_max != 0;  // -P 0 leaves the default, as no -P does
  if (t.n_max != 0 && t.n_max < t.n_min) error("--nmin %u cannot be greater than --nmax %u.", t.n_min, t.n_max);

  if (t.isGFN)
    gfn_finish_candidates(t);
  else
    finish_candidate_seqs(t);

  // A signal during the set-up so far, or during the merge, stops the run
  // before anything is written.
  const uint64_t first_p = p_min < 3 ? 3 : p_min;
  stop_if_signalled(first_p);
  int status = 0;
  if (factors_file_count() != 0) {
    status = apply_factors_files(t);
    stop_if_signalled(first_p);
    if (p_max == 0 || t.remaining_terms == 0) return stop_after_applying(t, status);
  }

  if (t.remaining_terms != 0)
    sieve(t);
  else
    report("No remaining terms to sieve");

  return status;
}

int quorlex_main(int argc, char **argv) {
  sieve_table t;
  return run(t, argc, argv);
}
