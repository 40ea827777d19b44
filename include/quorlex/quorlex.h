// quorlex as a library: a sieve for the sequences k*b^n+c of one base b over
// a range of exponents n (or for the generalized Fermat numbers x^N+1 over a
// range of even x), sieved over a range of primes p on any number of
// threads. Every prime p that divides a term removes it; what is left is
// written in the program's own sieve file or in the formats of the usual
// primality testers, and a sieve file can be read back to go on.
//
//   quorlex::sieve s = quorlex::sieve::from_sequences({"1396*5^n-1"}, 1, 100000);
//   quorlex::callbacks on;
//   on.factor = [](const quorlex::factor &f) { std::puts(quorlex::factor_line(f).c_str()); };
//   s.run(0, 1000000, 4, on);
//   s.write("sieve.txt");
//
// A run does what the command line `quorlex -P P1 ...` does with the same
// sieve, and the files it writes are those the program writes, byte for
// byte: a run of the library and a run of the program can take turns on one
// sieve. Link with -lquorlex and the threads library (pkg-config quorlex, or
// find_package(quorlex) and the target quorlex::quorlex).
//
// Sieves side by side. Each quorlex::sieve holds its own run: several may
// exist at once, and run one after another or at the same time on several
// threads (one call at a time on each sieve), each writing the files its
// options name. A run, its messages, its log line and its files are those
// of the program: relative names are of the current folder, which also
// receives the tester formats, so sieves that run at once take absolute
// names (options::output, factors_file_name, checkpoint_file_name,
// log_file) or write no tester formats.
//
// Errors: every call that fails throws quorlex::error with the program's
// message (the text the program prints after "ERROR: "), failures deep in
// the sieve too (a factor that does not divide its term, a file that cannot
// be read, a lack of memory); a sieve whose run failed half way can only be
// destroyed.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorlex {

// The version of the library, as `quorlex --version` prints it.
const char *version();

// What every failing call throws: the message the program would print after
// "ERROR: ".
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The formats of sieve files (bits, for options::formats and sieve::write).
enum format : unsigned {
  newpgen = 1,  // NewPGen files t*_b*_k*.npg, one per sequence (-g)
  prp = 2,      // PRP/LLR files t*_b*.prp, sorted by n (-G)
  pfgw = 4,     // the pfgw file qx_b.pfgw (-w)
  abcd = 8,     // the ABCD file qx_b.abcd (-a)
};

// What the program's options set, with the program's defaults. The fields
// of the tables (the number of baby steps, the hashtable and the choice of
// the subsequence base) change nothing in a GFN sieve.
struct options {
  uint64_t min_factor = 100000;     // -m: factors below it are not reported (to the callback either)
  bool check = true;                // -c, --no-check: every factor is checked to divide its term
  bool duplicates = false;          // -d: report also the factors of terms gone already
  bool no_filter = false;           // -y: sieve every prime, not only those a term can have
  double baby_steps = 1.0;          // -B: the number of baby steps times this (> 0)
  double hash_density = 0.65;       // -H: the hashtable's greatest density
  uint32_t force_base = 0;          // -F: split into base b^force_base (0: chosen)
  uint32_t limit_base = 2880;       // -L: the subsequence base divides b^limit_base

  // The files of a run. run() saves its sieve periodically and at its end to
  // the files asked for here (none by default: write() then writes them).
  std::string output;               // -o: the program's own sieve file (a GFN sieve's GFN file)
  unsigned formats = 0;             // -g, -G, -w, -a: format bits, written to the current folder
  bool factors_file = false;        // -f: each factor reported is appended to factors_file_name
  std::string factors_file_name = "qxfactors.txt";
  bool checkpoint = false;          // -C: write (and resume from) checkpoint_file_name
  std::string checkpoint_file_name = "checkpoint.txt";
  std::vector<std::string> apply_factors;  // -x: remove the terms these factors files divide
  uint32_t save_minutes = 60;       // -s: the periodic save (0: none)
  uint32_t report_seconds = 60;     // -r: the status report and callbacks::progress (1 to 3600)
  uint32_t stop_rate = 0;           // -S: stop when eliminating a term takes this many seconds (0: never)
  std::string log_file = "quorlex.log";  // the log of starts and stops; empty: none
  int verbosity = 0;                // 0 quiet (-q), 1 the program's messages on standard output, 2 verbose (-v)
};

// A factor reported: p divides k*b^n+c. A GFN sieve's factor of x^N+1 comes
// as k = 1, b = x, n = N, c = +1.
struct factor {
  uint64_t p;
  uint64_t k;
  uint32_t b;
  uint32_t n;
  int64_t c;
  bool duplicate;  // with options::duplicates: the term had gone already
};

// The line the program prints for the factor: "p | k*b^n+c" (with
// " (duplicate)" after a duplicate).
std::string factor_line(const factor &f);

// How far a run has come: every prime below p is sieved.
struct progress {
  uint64_t p;
  double fraction;             // of the range's primes (0 to 1; 0 without a p_max)
  uint32_t terms_left;
  uint32_t terms_eliminated;   // by this run
};

// Called on the thread that runs the sieve, between two primes. A callback
// may call sieve::stop() and nothing else of the sieve; one that throws
// stops the run, and run() throws its exception once the run is finished.
struct callbacks {
  std::function<void(const factor &)> factor;      // each factor reported (p >= options::min_factor)
  std::function<void(const progress &)> progress;  // every options::report_seconds, and at the end
};

// How a run ended.
struct result {
  uint64_t p;                  // every prime below p is sieved: the bound of the files
  bool complete;               // p_max was reached
  std::string reason;          // as in the log's stop line: "--pmax was reached", "a stop was requested", ...
  uint32_t terms_left;
  uint32_t terms_eliminated;   // by this run
  int signal;                  // a SIGINT or SIGTERM that stopped the run (raised again on return), else 0
  int status;                  // 1 when a line of an options::apply_factors file was refused (with a warning), else 0
};

class sieve {
 public:
  // A new sieve of the sequences, texts "k*b^n+c" (or "b^n+c") of one base,
  // over n_min <= n <= n_max.
  static sieve from_sequences(const std::vector<std::string> &sequences, uint32_t n_min, uint32_t n_max,
                              const options &opts = {});
  // The sieve of a file in any format the program reads: its own sieve
  // file, NewPGen, abc (pfgw), ABCD, a GFN file, or a list of sequences
  // (which needs no exponent range: n_min and n_max as in from_sequences).
  static sieve from_file(const std::string &path, const options &opts = {}, uint32_t n_min = 0,
                         uint32_t n_max = 0);
  // A new sieve of x^N+1 (N a power of two, at least 2) over the even x in
  // x_min <= x <= x_max.
  static sieve gfn(uint32_t N, uint32_t x_min, uint32_t x_max, const options &opts = {});

  sieve(sieve &&other) noexcept;
  sieve &operator=(sieve &&other) noexcept;
  ~sieve();

  // Sieves p_min <= p <= p_max on `threads` threads (0: one per processor)
  // and saves to the files of its options, as the program does: p_min 0
  // starts where the sieve stands (a file's bound, or 3), p_max 0 sieves
  // 4e12 beyond p_min. A sieve runs once: to go on, read the file it
  // wrote. A SIGINT or SIGTERM during the run stops it as stop() does, and
  // is raised again, under the handlers of the caller, before run()
  // returns.
  result run(uint64_t p_min, uint64_t p_max, unsigned threads = 0, const callbacks &on = {});
  // Asks the run to stop at the next prime (from any thread, or from a
  // callback): it saves its files at that prime, so that they can be read
  // back to go on, and returns. Asked before the run has sieved a prime,
  // it stops the run before it starts (and writes nothing).
  void stop();

  // Writes the sieve with the bound it has reached: the program's own sieve
  // file (a GFN sieve's GFN file) at path, unless path is empty, and the
  // formats of the format bits in the current folder under the program's
  // names.
  void write(const std::string &path, unsigned formats = 0);

  uint32_t base() const;  // b; N for a GFN sieve
  bool is_gfn() const;
  uint64_t bound() const;  // every prime below it is sieved
  // The terms left and the range of exponents (of x for a GFN sieve). The
  // first of these calls, of write() and of run() makes the sieve's table,
  // as the program does before it sieves; to resume from options::checkpoint
  // a new sieve must leave it to run().
  uint32_t terms();
  uint32_t n_min();
  uint32_t n_max();

  struct impl;  // the implementation's

 private:
  explicit sieve(std::unique_ptr<impl> s);
  void make_table_for_reading();
  std::unique_ptr<impl> impl_;
};

}  // namespace quorlex
