// The files a run writes, claimed before sieving: no two of them one file,
// and each file of records locked against other runs.
#pragma once
#include <vector>

struct sieve_table;

// Before sieving: stops the run when two of the files it will write (or an
// input file and a file other than a sieve file, or a factors file to apply
// and any file it will write) are one file, and locks
// every file of records it will write (sieve files, checkpoint, factors
// file), stopping the run (error) when another run holds one. The locks are
// released by release_output_files, which the program calls on every way
// out of a run that claimed them: the finish, a stop by a signal before it
// ends the process, and a failure (also one of this claim: the locks taken
// before it are held until then). Only the process that took them releases
// them; a forked child holds none.
void claim_output_files(sieve_table &t, const std::vector<const char *> &inputs, const std::vector<const char *> &to_apply);
void release_output_files();
