// The main flow of the program: the options, the input, and the sieve.
#pragma once

struct sieve_table;

int quorlex_main(int argc, char **argv);
