// Fuzz target for the input reader: each input is written to a file and read
// with read_input_file. The fatal error() is wrapped at link time
// (-Wl,--wrap) to throw instead of exiting, so a rejected file ends only the
// current input and the reader's own clean-up runs as in a real exit path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/reader.h"
#include "base/global.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

namespace {
struct fatal_error {};
std::string input_path;
void remove_input() { remove(input_path.c_str()); }
}  // namespace

// Replaces `void error(const char *, ...)` in every caller outside util.cpp.
extern "C" [[noreturn]] void __wrap__Z5errorPKcz(const char *, ...) { throw fatal_error(); }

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

  reset_reader();
  p_min = 0;
  verbose = 0;
  sieve_table t;  // a fresh, empty sieve for each input
  try {
    read_input_file(t, path.c_str());
  } catch (const fatal_error &) {
  }
  return 0;
}
