// The main flow of the program: the options, the input, and the sieve.
#pragma once

struct run_context;
struct sieve_table;

int quorlex_main(int argc, char **argv);
// The same on the caller's fresh run, which keeps what the run settled (its
// options, table and messages) for a caller that looks at them afterwards,
// or at the process's end.
int quorlex_main(run_context &run, int argc, char **argv);
