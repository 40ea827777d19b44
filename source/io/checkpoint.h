// The periodic save and the checkpoint (-C), and the identity of a sieve
// that the checkpoint records.
#pragma once
#include <cstdint>
#include <vector>

#include "io/input_session.h"
#include "io/run_output.h"

struct sieve_table;

// What a save did.
struct save_result {
  bool written;       // every file of the save holds the sieve at its bound
  bool factors_lost;  // a factor could not be written to the factors file: the
                      // save's bound is the first factor lost, and the run
                      // must stop
};

// The save at p of the run whose output is out: the factors file flushed
// first, then the checkpoint (-C -f) or else the sieve files. Each failure
// is reported. The save at the end of a run (at_end) writes the sieve
// files' parts of --split too.
save_result write_save_file(sieve_table &t, const run_output &out, uint64_t p, bool at_end = false);

// Takes the identity of the sieve in hand into out, then resumes from the
// checkpoint when its bound lies strictly between current and limit and it
// was written for this sieve (its identity matches): its bound becomes the
// session's p_min. Stops the run when it was written for another one.
// session: the inputs the run read (named in the messages; the bound's source).
void read_checkpoint(sieve_table &t, input_session &session, run_output &out, uint64_t current, uint64_t limit);

// The identity of the sieve in hand: of the files just read (or the new
// sieve's sequences and exponent range) before sieving, of the terms left
// once sieving. A sieve saved and read back keeps its identity.
uint64_t sieve_identity(sieve_table &t);

// The same for a run that is no sieve of a table (a rectangle of
// --factors-only), whose identity the caller gives: the checkpoint named,
// read as read_checkpoint does, with the same refusal of another's. True
// when the checkpoint was written for that identity (whether its bound was
// taken or not).
bool read_checkpoint_of(const char *checkpoint_file_name, uint64_t identity, input_session &session, uint64_t current,
                        uint64_t limit);
// Writes the checkpoint of run's options at p with that identity, as a save
// writes it; false (reported) when it could not be written.
bool write_checkpoint_of(const run_output &run, uint64_t p, uint64_t identity);
// The hash of values that an identity is made of, as sieve_identity hashes.
uint64_t values_identity(const std::vector<uint64_t> &values);
