// Fuzz target for the input reader: each input is written to a file and read
// with read_input_file. A rejected file throws its run_error, which ends only
// the current input after the reader's own clean-up, as in the program.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/reader.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

namespace {
std::string input_path;
void remove_input() { remove(input_path.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The sequence table keeps the source name, so the path lives for the run.
  static const std::string path = [] {
    const char *tmp = getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-fuzz-" + std::to_string(getpid()) + ".txt";
    input_path = p;
    atexit(remove_input);
    return p;
  }();
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();

  static const message_settings quiet{0};
  message_scope scope(quiet);
  sieve_table t;  // a fresh, empty sieve for each input
  try {
    input_session inputs;
    read_input_file(t, inputs, path.c_str());
  } catch (const run_error &) {
  }
  return 0;
}
