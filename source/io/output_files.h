// The files a run writes, claimed before sieving: no two of them one file,
// and each file of records locked against other runs.
#pragma once
#include <cstdint>
#include <vector>

#include "base/run_options.h"

struct sieve_table;

// The locks one run holds on the files of records it writes: released by
// release() or the destruction, and only by the process that took them (a
// forked child holds none).
class output_locks {
 public:
  output_locks() = default;
  output_locks(output_locks &&other) noexcept : id_(other.id_) { other.id_ = 0; }
  output_locks &operator=(output_locks &&other) noexcept;
  ~output_locks() { release(); }
  void release();

 private:
  friend output_locks claim_output_files(sieve_table &, const run_options &, const std::vector<const char *> &,
                                         const std::vector<const char *> &);
  uint64_t id_ = 0;  // the claim's own in the process's registry of locks; 0: none held
};

// Before sieving: stops the run when two of the files it will write (or an
// input file and a file other than a sieve file, or a factors file to apply
// and any file it will write) are one file, and locks every file of records
// it will write (sieve files, checkpoint, factors file), stopping the run
// (error) when another run holds one: another process, or another run of
// this one. The locks are the value returned, which the run owns and
// releases at its finish; a failure (also one of this claim) releases those
// taken as it unwinds.
output_locks claim_output_files(sieve_table &t, const run_options &o, const std::vector<const char *> &inputs,
                                const std::vector<const char *> &to_apply);
// Releases every lock the process holds: a stop by a signal before it ends
// the process (the signal stops every run of the process).
void release_output_files();
