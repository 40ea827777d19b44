// The main flow of the program: the options, the input, and the sieve.
#pragma once

struct run_context;
struct sieve_table;

int quorlex_main(int argc, char **argv);
// The same on the caller's fresh run, which keeps what the run settled (its
// options, table and messages) for a caller that looks at them afterwards,
// or at the process's end.
int quorlex_main(run_context &run, int argc, char **argv);
// The program's end of a run that stopped before the driver returned
// (run/frame.h): a signal that stopped it is raised again, with its default
// action, which ends the process; otherwise its status is returned.
struct run_stopped;
int stopped_status(const run_stopped &stop);
