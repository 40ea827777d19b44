// What a run's output keeps from the claim on its files to its end: the
// settings that the writers and the save receive, the identity of the sieve
// as the run read it (taken with the checkpoint), and the locks on its
// files. The run owns one (a test, one of its own); the events reach it
// through the run's table (sieve_table::output) for the saves between
// primes.
#pragma once
#include <cstdint>
#include <optional>

#include "base/run_options.h"
#include "io/output_files.h"
#include "io/writers.h"

struct run_output {
  output_settings out;
  // The identity of the sieve as this run read it, taken with the
  // checkpoint (read_checkpoint; none before): every save of the run
  // writes it.
  std::optional<uint64_t> input_identity;
  // The locks claim_output_files took; released at the run's finish, and
  // by the destruction on every other way out.
  output_locks locks;

  explicit run_output(const run_options &o) : out{o} {}
  run_output(const run_output &) = delete;
  run_output &operator=(const run_output &) = delete;
};
