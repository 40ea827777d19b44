// A run of --factors-only: every factor of a rectangle of terms k*b^n+c
// over the run's prime range, written to the factors file, with no table
// of terms and no sieve file (the kernel: engine/rectangle.h).
#pragma once
#include "engine/rectangle.h"

struct run_context;
struct run_options;

// The rectangle of the options: the templates k*b^n+c of k_templates (one
// base for all, each c nonzero, below 2^31 in size and prime to b), k_min
// (1 when not given) to k_max, n_min to n_max. A rectangle they do not make
// is a run_error with the reason.
rectangle rectangle_of_options(const run_options &o);

// The run over the rectangle, on the run's options (their factors file,
// checkpoint, range, threads and reports): the checkpoint of this rectangle
// read first, every prime of p_min..p_max checked against the whole
// rectangle, and the run finished at p_max (or stopped earlier, by
// run_stopped, as a sieve is).
void run_factors_only(run_context &run, const rectangle &r);
