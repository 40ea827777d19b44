// The run's factors file as a value that the sieve table holds (its
// functions are in sieve/factors.cpp, beside the factor check).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct sieve_table;

// A term whose factor line could not be written.
struct unwritten_term {
  uint64_t k;
  int64_t c;
  uint32_t n;
};

// The run's factors file (-f), appended to through a buffer of whole lines.
// A write that fails cuts the file back to its last complete line, and the
// factors of the lines lost are remembered: the smallest of them is the
// bound beyond which no save may claim the sieve has gone, and their terms
// go back into the sieve. After a failure nothing more is written, so the
// file never has a hole. The run's sieve_table holds it; a fresh one has
// nothing open and nothing lost, and its end closes the file without
// writing what is pending.
class factors_file {
 public:
  bool enabled = false;              // -f: factors are written
  const char *name = "qxfactors.txt";

  factors_file() = default;
  factors_file(factors_file &&other) noexcept;
  factors_file &operator=(factors_file &&other) noexcept;
  factors_file(const factors_file &) = delete;
  factors_file &operator=(const factors_file &) = delete;
  ~factors_file();

  // Appends the factor's line (when enabled); false once a write to the
  // file has failed: that factor and every one after it are not in the
  // file, and the run must stop (see factors_lost_from).
  bool save_factor(const sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p);
  // Puts every factor saved so far on the disk: a save calls it before it
  // records the bound that those factors belong to. False when some factor
  // could not be written.
  bool flush_factors_file();
  bool close_factors_file();
  // Writes the lines saved so far, without putting them on the disk: before
  // the table of terms changes shape, so that the terms of lines that
  // cannot be written are still there to be put back. False when some
  // factor could not be written.
  bool write_factor_lines();
  // The smallest factor that could not be written to the file (UINT64_MAX
  // while all were): no save may record a bound beyond it. With the
  // system's reason for the failure.
  uint64_t factors_lost_from() const { return lost_from_; }
  const char *factors_file_error() const;
  // The terms whose lines could not be written, each handed out once: the
  // sieve takes them back, so that a save keeps them and a resumed run
  // finds their factors again.
  std::vector<unwritten_term> take_unwritten_terms();
  // Whether lines that had been written were then lost (a flush to the
  // disk or a close that failed): their terms are no longer known, and
  // only a save from before them keeps those terms.
  bool unknown_terms_unwritten() const { return unknown_lost_; }

 private:
  [[noreturn]] void refuse_buffers(size_t added) const;
  void lose(uint64_t low, int e, bool written = false);
  bool ends_with_newline(off_t size) const;
  void open_file();
  bool write_pending();

  int fd_ = -1;
  off_t size_ = 0;                             // bytes in the file, complete lines only
  std::string pending_;                        // lines not yet written
  std::vector<unwritten_term> pending_terms_;  // their terms
  std::vector<unwritten_term> unwritten_;      // terms of lost lines not yet taken back
  bool unknown_lost_ = false;                  // lines lost after they were written
  uint64_t pending_low_ = UINT64_MAX;          // the smallest factor among them
  uint64_t unsynced_low_ = UINT64_MAX;         // the smallest factor written since the last fsync
  uint64_t lost_from_ = UINT64_MAX;            // the smallest factor not in the file
  int lost_errno_ = 0;
};
