// Applying factors files (-x): every line "p | term" of the named files is
// checked and the terms of the sieve that a checked factor divides are
// removed from the table, before any sieving.
#pragma once
#include <cstdint>
#include <vector>

struct sieve_table;

// Counts of one application, over all its files.
struct apply_counts {
  uint32_t applied = 0;   // removed a term of the sieve
  uint32_t gone = 0;      // the term was no longer in the sieve (also a repeated line)
  uint32_t outside = 0;   // another sequence or base, or n outside the sieve's range
  uint32_t rejected = 0;  // unreadable, or the factor does not divide the term
};

// One application of factors files (-x) to a sieve's table: the files,
// applied in the order added, and what the last apply() did.
class factors_apply {
 public:
  void add_file(const char *name) { files_.push_back(name); }
  const std::vector<const char *> &files() const { return files_; }
  // Opens every file once: one that cannot be opened ends the run here,
  // before anything is written.
  void check_files() const;
  // Reads every file in one pass, line by line, and removes the divided
  // terms from table t; warns for every rejected line with its file and
  // line, and reports the counts. Sequences left without a term leave the
  // table, as they would during a sieve, while at least one term remains.
  // Returns the exit status the run should end with: 1 when any line was
  // rejected.
  int apply(sieve_table &t);
  const apply_counts &counts() const { return counts_; }

 private:
  std::vector<const char *> files_;
  apply_counts counts_;
};

// One line of a factors file, for tests: 0 a blank or comment line, 1 a
// factor line (p, k, b, n, c set), -1 unreadable, -2 a factor above 2^64-1.
int parse_factor_line(const char *line, uint64_t *p, uint64_t *k, uint32_t *b, uint32_t *n, int64_t *c);

