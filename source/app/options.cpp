// The option table and the option loop: one row per option, the reading
// and range checking of its argument into run_options, and the copy of the
// parsed options into the variables of base/global.
#include "app/options.h"

#include <getopt.h>

#include <cctype>
#include <cstring>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "app/boinc_app.h"
#include "run/driver.h"
#include "run/frame.h"
#include "base/bitmap.h"
#include "base/priority.h"
#include "base/text.h"
#include "base/util.h"
#include "engine/hashtable.h"
#include "engine/plan.h"
#include "sieve/gfn.h"

// QX_VERSION comes from the build (the version of the CMake project).
#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

// The longest period of status reports (-r), in seconds; -r 0 asks for it.
static const uint32_t MAX_REPORT_PERIOD = 3600;

// getopt_long returns a row's letter, or OPTION_CODE + the row for one
// without a letter.
static const int OPTION_CODE = 256;

static int option_code(size_t row) {
  return option_rows[row].letter != 0 ? option_rows[row].letter : OPTION_CODE + (int)row;
}

// The long options are the rows in order, and getopt_long writes the index
// of one only when it matches a long option, so last_long keeps the row of
// the last long option met (0 before any): a short option is named in its
// long form when that row has the same letter.
[[noreturn]] static void argerror(const option_arg &arg, const char *text) {
  if (option_code(arg.last_long) == arg.code)
    error("--%s %s: argument %s.", option_rows[arg.last_long].long_name, arg.text, text);
  else
    error("-%c %s: argument %s.", arg.code, arg.text, text);
}

// The option argument as a number not above limit: decimal, 0x
// hexadecimal or 0 octal, optionally followed by eN for a factor 10^N.
static uint64_t parse_uint(const option_arg &arg, uint64_t limit) {
  const char *p = arg.text;
  while (is_blank(*p)) p++;
  // strtoull would take -1 as 18446744073709551615: a sign is never valid.
  if (*p == '-') argerror(arg, "is out of range");

  char *tail;
  errno = 0;
  uint64_t num = strtoull(arg.text, &tail, 0);
  // No digit at all (an empty argument, or "e5") is no number, not 0.
  if (tail == arg.text) argerror(arg, "is malformed");
  if (errno != 0 || num > limit) argerror(arg, "is out of range");

  if (*tail == 'e' || *tail == 'E') {
    // The exponent is digits: 5e, 5e+3 or 5e 3 is no number.
    if (!isdigit((unsigned char)tail[1])) argerror(arg, "is malformed");
    errno = 0;
    unsigned long expo = strtoul(tail + 1, &tail, 0);
    if (errno != 0) argerror(arg, "is out of range");
    if (*tail != '\0') argerror(arg, "is malformed");
    // Once the value is 0 it stays 0: stop, or a huge exponent would loop
    // for ever.
    for (; expo > 0 && num != 0; expo--) {
      if (num > limit / 10) argerror(arg, "is out of range");
      num *= 10;
    }
  } else if (*tail != '\0') {
    argerror(arg, "is malformed");
  }
  return num;
}

// The option argument as seconds, to the millisecond: a whole number as
// parse_uint reads it (1e3), or a decimal fraction (0.005, .5, 2.25), at
// most limit milliseconds; a positive value below 1 ms is 1 ms.
static uint32_t parse_milliseconds(const option_arg &arg, uint32_t limit) {
  const char *dot = strchr(arg.text, '.');
  if (dot == nullptr) {
    uint64_t seconds = parse_uint(arg, limit / 1000);
    return (uint32_t)(seconds * 1000);
  }
  const char *p = arg.text;
  while (is_blank(*p)) p++;
  if (*p == '-' || *p == '+') argerror(arg, "is malformed");
  uint64_t ms = 0;
  bool digits = false;
  for (; isdigit((unsigned char)*p); p++, digits = true) {
    ms = ms * 10 + (uint64_t)(*p - '0');
    if (ms > limit) argerror(arg, "is out of range");
  }
  ms *= 1000;
  p++;  // the point
  uint64_t scale = 100, rest = 0;
  for (; isdigit((unsigned char)*p); p++, digits = true) {
    if (scale != 0) ms += scale * (uint64_t)(*p - '0'), scale /= 10;
    else if (*p != '0') rest = 1;
  }
  if (!digits || *p != '\0') argerror(arg, "is malformed");
  if (ms == 0 && rest != 0) ms = 1;
  if (ms > limit) argerror(arg, "is out of range");
  return (uint32_t)ms;
}

// True when an option argument holds nothing but white space.
static bool empty_argument(const char *text) {
  const char *p = text;
  while (is_blank(*p)) p++;
  return *p == '\0';
}

// The option argument as a floating-point number greater than 0,
// in any form strtod reads; nothing may follow it (1,5 or 1x is no 1).
static double parse_positive_double(const option_arg &arg) {
  if (empty_argument(arg.text)) argerror(arg, "is malformed");
  char *tail;
  double value = strtod(arg.text, &tail);
  if (tail == arg.text || *tail != '\0') argerror(arg, "is malformed");
  if (!std::isfinite(value)) argerror(arg, "is malformed");  // inf, nan, or beyond double
  if (!(value > 0.0)) argerror(arg, "must be positive");
  return value;
}

// The largest table for the most baby steps a prime may take
// (BABY_STEPS_MAX) at density H has about BABY_STEPS_MAX / H slots of 2
// bytes: a density below this bound would ask for more than 1 GiB.
static const double MIN_HASH_DENSITY = (double)BABY_STEPS_MAX / (double)(UINT32_C(1) << 29);

// Whether some odd prime p has p = r (mod M) for a residue r of the -M
// filter f just read (M its modulus). A residue prime to M has
// infinitely many; any other can only be an odd prime dividing M itself
// (r = p, or r = 0 with M = p). A filter that passes no prime would leave the
// run sieving nothing at all until p_max.
static bool mod_form_admits_odd_prime(const mod_form_filter &f) {
  auto is_odd_prime = [](uint32_t x) {
    if (x < 3 || x % 2 == 0) return false;
    for (uint32_t q = 3; q <= x / q; q += 2)
      if (x % q == 0) return false;
    return true;
  };
  const uint32_t mod = f.modulus;
  const uint32_t *map = f.residues.get();
  for (uint32_t r = first_bit(map); r < mod; r = next_bit(map, r + 1)) {
    if (std::gcd(r, mod) == 1) return true;
    if (r != 0 && mod % r == 0 && is_odd_prime(r)) return true;
    if (r == 0 && is_odd_prime(mod)) return true;
  }
  return false;
}

// The -A argument; numbers above INT_MAX are held there, so that none can
// wrap round to a valid processor number.
static int parse_cpu_number(const option_arg &arg) {
  uint64_t value = parse_uint(arg, UINT32_MAX);
  return value > INT_MAX ? INT_MAX : (int)value;
}

// A k of a rectangle (-k, -K): 1 to 2^63 - 1.
static uint64_t parse_k(const option_arg &arg) {
  uint64_t k = parse_uint(arg, INT64_MAX);
  if (k == 0) argerror(arg, "must be positive");
  return k;
}

// The rows, in the order of -h, of the manual and of README's table; each
// is: long name, letter, argument; its -h text; README's effect, default
// and limit (the manual page prints the last two after its own text); the
// manual page's text; whether it changes nothing in a GFN sieve; how its
// argument is read. The first row's letter is the one a bad argument names
// in the long form before any long option is met (argerror).
const option_row option_rows[] = {
    {"pmin", 'p', "P0", "Look for factors p in P0 <= p <= P1 ...",
     "sieve with primes p >= P0", "0 (raised to 3)", "18446744073709551615",
     R"(Sieve with the primes p >= \fIP0\fR; a sieve file read as input
supplies its own bound.)",
     false, [](run_options &o, const option_arg &arg) { o.p_min = parse_uint(arg, UINT64_MAX); }},
    {"pmax", 'P', "P1", "",
     "sieve with primes p <= P1 (0: the default; 1 and 2 are refused)",
     "p_min + 4000000000000, at most 18446744073709551615", "18446744073709551615 (the whole 64-bit range)",
     R"(Sieve with the primes p <= \fIP1\fR; primes from 2^51 on are sieved in
Montgomery arithmetic.
0 asks for the default; 1 and 2, below the smallest prime sieved, are
refused.)",
     false,
     [](run_options &o, const option_arg &arg) {
       o.p_max = parse_uint(arg, UINT64_MAX);
       // 0 asks for the default range; 1 and 2 would sieve no prime at all,
       // and a sieve file must never claim a bound below the first prime.
       if (o.p_max == 1 || o.p_max == 2) argerror(arg, "is below 3, the smallest prime sieved");
     }},
    {"nmin", 'n', "N0", "... that divide k*b^n+c with N0 <= n <= N1.",
     "lowest exponent of a new sieve", "0", "4294967295",
     R"(Lowest exponent n of a new sieve.)",
     false, [](run_options &o, const option_arg &arg) { o.n_min = (uint32_t)parse_uint(arg, UINT32_MAX); }},
    {"nmax", 'N', "N1", "",
     "highest exponent of a new sieve (required for a new sieve)", "none", "4294967294",
     R"(Highest exponent n of a new sieve, which needs it.)",
     false, [](run_options &o, const option_arg &arg) { o.n_max = (uint32_t)parse_uint(arg, UINT32_MAX - 1); }},
    {"kmin", 'k', "K0", "Sieve K*b^n+c for each template k*b^n+c and K0 <= K <= K1.",
     "lowest k of a rectangle: each template `k*b^n+c` gives K*b^n+c for `-k` <= K <= `-K`", "none",
     "9223372036854775807",
     R"(Lowest k of a rectangle: each operand k*\fIb\fR^n+\fIc\fR written with the
letter k, a template, gives the sequences K*\fIb\fR^n+\fIc\fR for \fIK0\fR <= K <=
\fIK1\fR but for the multiples of \fIb\fR; needs \fB\-K\fR and a template.)",
     false, [](run_options &o, const option_arg &arg) { o.k_min = parse_k(arg); }},
    {"kmax", 'K', "K1", "",
     "highest k of a rectangle (with `-k`)", "none", "9223372036854775807",
     R"(Highest k of a rectangle; needs \fB\-k\fR and a template.)",
     false, [](run_options &o, const option_arg &arg) { o.k_max = parse_k(arg); }},
    {"output", 'o', "FILE", "Write sieve to FILE instead of " DEFAULT_OUTPUT_FILE ".",
     "write the sieve to FILE", "`" DEFAULT_OUTPUT_FILE "`, unless `-g`, `-G`, `-w`, `-a` or `-C -f` is given", "",
     R"(Write the sieve to \fIFILE\fR in the program's own format.)",
     false, [](run_options &o, const option_arg &arg) { o.output_file = arg.text; }},
    {"report", 'r', "X", "Make status reports every X seconds (default 60).",
     "status report every X seconds; 0 means 3600", "60", "3600",
     R"(Print a status line every \fIX\fR seconds; 0 means 3600.)",
     false,
     [](run_options &o, const option_arg &arg) {
       o.report_period = (uint32_t)parse_uint(arg, MAX_REPORT_PERIOD);
       if (o.report_period == 0) o.report_period = MAX_REPORT_PERIOD;
     }},
    {"status-file", 0, "FILE", "Append a JSON record of the progress to FILE at every report.",
     "append one JSON record a line to FILE at every status report and at the end (see Status for scripts)", "",
     "",
     R"(Append one JSON object a line to \fIFILE\fR at every status report and
one at the end, with the fields p, p_min, p_max, rate, remaining,
eliminated, percent, eta_seconds, seconds_per_term and threads; the last
one also has "done": true and the stop reason.)",
     false, [](run_options &o, const option_arg &arg) { o.status_file = arg.text; }},
    {"save", 's', "X", "Save sieve or write checkpoint every X minutes (default 60).",
     "save the sieve or write the checkpoint every X minutes; 0 disables", "60", "71582788",
     R"(Save the sieve, or write the checkpoint, every \fIX\fR minutes; 0
disables periodic saves.)",
     false,
     [](run_options &o, const option_arg &arg) { o.save_period = 60 * (uint32_t)parse_uint(arg, UINT32_MAX / 60); }},
    {"stop-rate", 'S', "X", "Stop when it takes X seconds to eliminate a candidate.",
     "stop when eliminating a term takes X seconds (to the millisecond, e.g. 0.005); 0 disables", "0",
     "4294967.295",
     R"(Stop when eliminating a term takes more than \fIX\fR seconds on average
over the recent factors, at three status reports in a row; 0 never stops.
\fIX\fR may have a fraction, to the millisecond (0.005).)",
     false,
     [](run_options &o, const option_arg &arg) { o.factor_stop_rate = parse_milliseconds(arg, UINT32_MAX); }},
    {"test-time", 0, "T[@N]", "One test of a term takes T seconds at n=N: stop when removing is slower.",
     "one primality test takes T seconds at exponent N (default: n_max); stop when removing a term takes longer "
     "than testing it (see When to stop)",
     "", "T: 4294967.295",
     R"(One primality test of the sieve's terms takes \fIT\fR seconds (to the
millisecond) at exponent \fIN\fR (default: the sieve's n_max). The run
scales it to its terms by d^2*log2(d), d = n*log2(b) + log2(k), shows the
mean test beside the time to remove a term in the status line, and stops,
as \fB\-\-stop\-rate\fR does, when removing a term takes longer than testing
it at three status reports in a row.)",
     true,
     [](run_options &o, const option_arg &arg) {
       std::string text = arg.text;
       size_t at = text.find('@');
       option_arg seconds = arg;
       std::string head = text.substr(0, at);
       seconds.text = head.c_str();
       o.test_time_ms = parse_milliseconds(seconds, UINT32_MAX);
       if (o.test_time_ms == 0) argerror(arg, "must be positive");
       o.test_time_n = 0;
       if (at != std::string::npos) {
         std::string tail = text.substr(at + 1);
         option_arg n = arg;
         n.text = tail.c_str();
         o.test_time_n = (uint32_t)parse_uint(n, UINT32_MAX - 1);
         if (o.test_time_n == 0) argerror(arg, "must have an exponent N of at least 1");
       }
     }},
    {"minimum", 'm', "X", "Do not report factors smaller than X (default 100000).",
     "do not report (or save, or time) factors below X", "100000", "18446744073709551615",
     R"(Do not report, write to the factors file or time factors smaller than
\fIX\fR; they still eliminate their terms.)",
     false, [](run_options &o, const option_arg &arg) { o.min_factor_to_report = parse_uint(arg, UINT64_MAX); }},
    {"babystep", 'B', "X", "Adjust the number of baby steps by a factor of X.",
     "scale the number of baby steps by X", "1.0", "finite, > 0",
     R"(Scale the number of baby steps by the factor \fIX\fR, a floating\-point
number.)",
     true, [](run_options &o, const option_arg &arg) { o.baby_step_factor = parse_positive_double(arg); }},
    {"hashtable", 'H', "X", "Set maximum hashtable density to X (default 0.65).",
     "maximum hashtable density", "0.65",
     "finite, at least 32767/2^29 (about 0.000061), so that the table stays within 1 GiB",
     R"(Maximum density of the baby\-step hashtable, a floating\-point number.)",
     true,
     [](run_options &o, const option_arg &arg) {
       o.hash_max_density = parse_positive_double(arg);
       if (o.hash_max_density < MIN_HASH_DENSITY) argerror(arg, "is too small: the hashtable would exceed 1 GiB");
     }},
    {"force-base", 'F', "X", "Use subsequence base b^X.",
     "use subsequence base b^X; 0 means 1", "not forced", "1048576 (checked when the sieve is set up)",
     R"(Use the subsequence base b^\fIX\fR; 0 means 1.)",
     true,
     [](run_options &o, const option_arg &arg) {
       o.subseq_force_base = (uint32_t)parse_uint(arg, UINT32_MAX);
       if (o.subseq_force_base == 0) o.subseq_force_base = 1;
     }},
    {"limit-base", 'L', "X", "Limit subsequence base to b^Q with Q a divisor of X.",
     "subsequence base b^Q with Q a divisor of X; 0 means 1", "2880",
     "4294967295; above 16777216 only while n_max < 16777216",
     R"(Choose the subsequence base b^Q with Q a divisor of \fIX\fR; 0 means 1.)",
     true,
     [](run_options &o, const option_arg &arg) {
       o.subseq_limit_base = (uint32_t)parse_uint(arg, UINT32_MAX);
       if (o.subseq_limit_base == 0) o.subseq_limit_base = 1;
     }},
    {"mod", 'M', "M,a,b,...", "Assume all factors p satisfy p=a(mod M) or p=b(mod M) or...",
     "assume every factor p is a, b, ... modulo M", "", "some odd prime must have one of the forms",
     R"(Assume that every factor p satisfies p = \fIa\fR, \fIb\fR, ... modulo
\fIM\fR, and sieve only those primes.
Factors of any other form are not found.)",
     true,
     [](run_options &o, const option_arg &arg) {
       // The prime filter is read here, so that a bad form ends the run
       // among the other option errors.
       const mod_form_filter f = parse_mod_form(arg.text);
       if (f.modulus == 0) argerror(arg, "invalid");
       if (!mod_form_admits_odd_prime(f)) argerror(arg, "is satisfied by no odd prime");
       o.mod_form = arg.text;
     }},
    {"factors", 'f', nullptr, "Append reported factors to the file qxfactors.txt.",
     "append reported factors to `qxfactors.txt`", "off", "",
     R"(Append every reported factor to the factors file qxfactors.txt.)",
     false, [](run_options &o, const option_arg &) { o.factors = true; }},
    {"newpgen", 'g', nullptr, "Write sieve to NewPGen format files t*_b*_k*.npg.",
     "write NewPGen files `t*_b*_k*.npg`", "off", "",
     R"(Write the sieve to NewPGen files t*_b*_k*.npg.)",
     false, [](run_options &o, const option_arg &) { o.newpgen = true; }},
    {"prp", 'G', nullptr, "Write sieve to PRP/LLR (sorted by n) files t*_b*.prp.",
     "write PRP/LLR files (sorted by n) `t*_b*.prp`", "off", "",
     R"(Write the sieve to PRP/LLR files t*_b*.prp, sorted by n.)",
     false, [](run_options &o, const option_arg &) { o.prp = true; }},
    {"pfgw", 'w', nullptr, "Write sieve to pfgw (sorted by n) file qx_b.pfgw.",
     "write a pfgw file (sorted by n) `qx_b.pfgw`", "off", "",
     R"(Write the sieve to the pfgw ABC file qx_\fIb\fR.pfgw, sorted by n.)",
     false, [](run_options &o, const option_arg &) { o.pfgw = true; }},
    {"abcd", 'a', nullptr, "Write sieve to abcd format file qx_b.abcd.",
     "write an ABCD file `qx_b.abcd`", "off", "",
     R"(Write the sieve to the ABCD file qx_\fIb\fR.abcd.)",
     false, [](run_options &o, const option_arg &) { o.abcd = true; }},
    {"split", 0, "N", "Write the sieve files of the end also as N parts of equal test work.",
     "at the end of the run, write each sieve file also as N parts `NAME-1.EXT` ... `NAME-N.EXT` of about equal "
     "test work (see Split files)",
     "1 (no parts)", "1 to 1000",
     R"(At the end of the run write each sieve file (\fB\-o\fR, \fB\-g\fR, \fB\-G\fR,
\fB\-w\fR, \fB\-a\fR and the GFN file) also as \fIN\fR parts
\fINAME\fR\-1.\fIEXT\fR ... \fINAME\fR\-\fIN\fR.\fIEXT\fR, each a whole file of its
format, together the file's terms in its order, of about equal test work
d^2*log2(d), d = n*log2(b) + log2(k). The periodic saves are not split.)",
     false,
     [](run_options &o, const option_arg &arg) {
       o.split = (uint32_t)parse_uint(arg, 1000);
       if (o.split == 0) argerror(arg, "is out of range");
     }},
    {"check", 'c', nullptr, "Check that reported factors really do divide. (Default).",
     "check that every factor found really divides", "on", "",
     R"(Check that every factor found really divides its term.)",
     false, [](run_options &o, const option_arg &) { o.check = true; }},
    {"no-check", 0, nullptr, "Do NOT check that reported factors really do divide.",
     "do not check factors", "", "",
     R"(Do not check the factors.)",
     false, [](run_options &o, const option_arg &) { o.check = false; }},
    {"checkpoint", 'C', nullptr, "Write (and resume from) checkpoint file `checkpoint.txt'.",
     "write (and resume from) `checkpoint.txt`", "off", "",
     R"(Write, and resume from, the checkpoint file checkpoint.txt.)",
     false, [](run_options &o, const option_arg &) { o.checkpoint = true; }},
    {"apply-factors", 'x', "FILE", "Remove the terms that the factors in FILE divide.",
     "remove the terms that the factors in FILE divide, write the sieve and stop (with `-P`: sieve on); may be "
     "repeated",
     "", "",
     R"(Remove from the sieve every term that a line "\fIp\fR | \fIterm\fR" of
\fIFILE\fR names, as the factors file and standard output write them; may
be repeated.
Every line is checked: one whose factor does not divide its term, or that
cannot be read, is named in a warning with file and line, is not applied,
and makes the exit status 1.
A summary line counts the lines: applied, already gone (the term was
removed before), outside the sieve (another sequence, base or n) and
rejected.
The sieve is then written with the bound of its input, or with \fIP0\fR
when
.B \-p
is given (the factors cannot show which primes they cover), and the run
stops; with
.B \-P
it goes on sieving instead.)",
     false, [](run_options &o, const option_arg &arg) { o.factors_files.push_back(arg.text); }},
    {"duplicates", 'd', nullptr, "Report duplicate factors (ones that don't eliminate any n).",
     "report factors of terms already eliminated", "off", "",
     R"(Also report factors of terms that are already eliminated.
They are printed, but by design not written to the factors file.)",
     false, [](run_options &o, const option_arg &) { o.duplicates = true; }},
    {"no-filter", 'y', nullptr, "Don't filter sieve primes for special sequences.",
     "do not filter sieve primes for special sequences", "off", "",
     R"(Do not filter the sieve primes for special sequences (slower; for
checking).)",
     true, [](run_options &o, const option_arg &) { o.no_filter = true; }},
    {"idle", 'z', nullptr, "Run at idle priority. (Default)",
     "run at idle priority", "on", "",
     R"(Run at idle priority.)",
     false, [](run_options &o, const option_arg &) { o.idle = true; }},
    {"no-idle", 'Z', nullptr, "Don't adjust priority.",
     "do not change the priority", "", "",
     R"(Do not change the priority.)",
     false, [](run_options &o, const option_arg &) { o.idle = false; }},
    {"affinity", 'A', "N", "Set affinity to CPU number N.",
     "run on processor N only (0 to 31; other numbers change nothing)", "", "4294967295",
     R"(Run on processor \fIN\fR only, for \fIN\fR from 0 to 31; a larger number
changes nothing.)",
     false, [](run_options &o, const option_arg &arg) { o.affinity = parse_cpu_number(arg); }},
    {"threads", 't', "N", "Use N sieving threads (default one per processor, 1 with -A).",
     "sieving threads (every file is the same for any N)",
     "one per processor the process may run on; 1 with `-A` (0 means the same)", "1024",
     R"(Sieve on \fIN\fR threads.
Every file and every factor line is the same whatever \fIN\fR; only the
primes at which status lines and saves come may differ.)",
     false,
     [](run_options &o, const option_arg &arg) {
       o.threads = (uint32_t)parse_uint(arg, 1024);
       o.threads_given = true;
     }},
    {"verbose", 'v', nullptr, "Be verbose.",
     "be verbose", "", "",
     R"(Be verbose: also print the choices made in setting up the sieve.)",
     false, [](run_options &o, const option_arg &) { o.verbose = 2; }},
    {"quiet", 'q', nullptr, "Be quiet.",
     "be quiet (errors and warnings still appear)", "", "",
     R"(Be quiet: print nothing but errors and warnings.)",
     false, [](run_options &o, const option_arg &) { o.verbose = 0; }},
    {"help", 'h', nullptr, "Print this help.",
     "print the help text", "", "",
     R"(Print the help text and exit.)",
     false, [](run_options &o, const option_arg &) { o.help = true; }},
    {"version", 'V', nullptr, "Print the version and exit.",
     "print `quorlex " QX_VERSION "` and exit (also with `-q`)", "", "",
     R"(Print the name and version (quorlex )" QX_VERSION R"() and exit, also with
.BR \-q .)",
     false, [](run_options &o, const option_arg &) { o.version = true; }},
    {"factors-only", 0, nullptr, "Write only the factors of the rectangle of k and n (no sieve file).",
     "write every factor of the rectangle of k and n to the factors file, with no sieve file (see Factors only)",
     "off", "",
     R"(Write every factor of the rectangle of terms k*b^n+c, \fIK0\fR <= k <=
\fIK1\fR (the multiples of b left out), \fIN0\fR <= n <= \fIN1\fR, to
the factors file, and no sieve file.)",
     false, [](run_options &o, const option_arg &) { o.factors_only = true; }},
    {"gfn", 0, "N", "Sieve x^N+1 (N a power of two) for the even x in N0 <= x <= N1.",
     "start a new GFN sieve of x^N+1 for the even x with `-n` <= x <= `-N` (see GFN sieving)", "",
     "a power of two, 2 to 2147483648",
     R"(Start a new GFN sieve of x^N+1 for the even x with \fIN0\fR <= x <=
\fIN1\fR (\fB\-n\fR, \fB\-N\fR); see GFN SIEVING.)",
     false,
     [](run_options &o, const option_arg &arg) {
       o.gfn = (uint32_t)parse_uint(arg, UINT32_MAX);
       if (!gfn_exponent_valid(o.gfn)) argerror(arg, "is not a power of two of at least 2");
     }},
};
const size_t option_row_count = sizeof option_rows / sizeof option_rows[0];
static_assert(sizeof option_rows / sizeof option_rows[0] <= 64, "run_options::given has a bit for every row");

bool parse_options(int argc, char **argv, run_options &opts) {
  std::string short_opts;
  std::vector<struct option> long_opts;
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    if (row.letter != 0) {
      short_opts += row.letter;
      if (row.arg != nullptr) short_opts += ':';
    }
    long_opts.push_back({row.long_name, row.arg != nullptr ? required_argument : no_argument, nullptr, option_code(i)});
  }
  long_opts.push_back({nullptr, 0, nullptr, 0});

  int long_index = 0;
  for (int code; (code = getopt_long(argc, argv, short_opts.c_str(), long_opts.data(), &long_index)) != -1;) {
    size_t i = 0;
    while (i < option_row_count && option_code(i) != code) i++;
    if (i == option_row_count) {
      // getopt_long has printed its diagnostic; the way on, as other tools say it.
      fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM_NAME);
      return false;
    }
    opts.given.set(i);
    option_rows[i].parse(opts, {optarg, code, (size_t)long_index});
  }
  return true;
}

bool option_given(const run_options &opts, char letter) {
  for (size_t i = 0; i < option_row_count; i++)
    if (option_rows[i].letter == letter) return opts.given.test(i);
  return false;
}

void settle_threads(run_options &opts) {
  if (opts.affinity >= 0) set_cpu_affinity(opts.affinity);
  // One sieving thread per processor we may run on (counted after -A);
  // with -A the run is meant for one processor, and under a BOINC client
  // for those it gave.
  opts.thread_count = opts.threads_given ? opts.threads : opts.affinity >= 0 ? 1 : boinc_app_threads();
  if (opts.thread_count == 0) opts.thread_count = default_thread_count();
}

// The head of a row in -h: " -p --pmin P0", "    --gfn N".
static std::string help_head(const option_row &row) {
  std::string head = row.letter != 0 ? std::string(" -") + row.letter + " " : std::string("    ");
  head += std::string("--") + row.long_name;
  if (row.arg != nullptr) head += std::string(" ") + row.arg;
  return head;
}

// The texts of -h begin in this column; a longer head has its text on the
// next line.
static const size_t HELP_COLUMN = 19;

static void help_line(const std::string &head, const char *text) {
  if (*text == '\0') {
    report("%s", head.c_str());
  } else if (head.size() < HELP_COLUMN) {
    report("%s%s%s", head.c_str(), std::string(HELP_COLUMN - head.size(), ' ').c_str(), text);
  } else {
    report("%s", head.c_str());
    report("%s%s", std::string(HELP_COLUMN, ' ').c_str(), text);
  }
}

void print_help() {
  report("Usage: %s [OPTION ...] <SEQUENCE|FILE ...>", PROGRAM_NAME);
  for (size_t i = 0; i < option_row_count; i++) help_line(help_head(option_rows[i]), option_rows[i].help);
  help_line(" SEQUENCE ...", "Sieve SEQUENCE of the form \"k*b^n+c\", e.g. \"1396*5^n-1\"");
  help_line(" FILE ...", "Read sequences or resume sieving from FILE (also a GFN file).");
}

void warn_unused_in_gfn(const run_options &opts) {
  // In the order of their letters, whatever the order of the rows.
  for (int letter = 1; letter <= CHAR_MAX; letter++)
    for (size_t i = 0; i < option_row_count; i++)
      if (option_rows[i].letter == letter && option_rows[i].gfn_unused && opts.given.test(i))
        warning("-%c (--%s) does nothing for a GFN sieve.", letter, option_rows[i].long_name);
}
