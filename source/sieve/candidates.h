// Candidate finishing: the sequences read are checked and become the first
// subsequence table.
#pragma once

struct sieve_table;

// Refuses (with an error) a mix of new and listed sequences and every
// sequence whose terms cannot be sieved, takes the largest k and |c|, and
// builds the table: the Q = 1 table of a new sieve, or the exponent lists
// split at the chosen Q. Sets remaining_terms.
void finish_candidate_seqs(sieve_table &t);
