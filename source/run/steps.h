// The steps of a run once its inputs are read, in one order for the program
// (app/run) and the library (api/sieve): the claim on the files, the
// checkpoint, the checks of the ranges, the candidates finished, the
// factors files of -x, and the sieve. The clients read the inputs their own
// way (the command line, the library's calls) and hold no step of their own.
#pragma once
#include <cstdint>
#include <vector>

class factors_apply;
struct input_session;
struct run_context;
struct run_output;

// How the steps ended when they return: the status (1 when a line of a -x
// file was refused, else 0) and whether the driver sieved to p_max. A run
// that stops before (a signal, a stop, the stop rate, ...) throws
// run_stopped instead (run/frame.h).
struct run_outcome {
  int status = 0;
  bool sieved = false;
};

// The run's table finished for sieving (finish_candidate_seqs, or
// gfn_finish_candidates for a GFN sieve), once: later calls do nothing.
void finish_table(run_context &run);

// The steps on the run whose table holds what `inputs` read from the files
// `input_files`, writing through `output` (which the run's table then points
// to), with the -x files of `factors_files`. The run's options give the
// files and the range; p_min is settled here by the checkpoint.
run_outcome run_after_reading(run_context &run, input_session &inputs, run_output &output,
                              const std::vector<const char *> &input_files, factors_apply &factors_files);
