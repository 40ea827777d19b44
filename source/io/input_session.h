// What one run's reading of its inputs keeps from file to file: the files
// read, the bound p_min in force and where it came from, the GFN file read
// (nothing may be added to it), the line of the file being read, the copy
// of standard input that every format is tried on, and the poll between
// blocks. The run owns one (a test that reads files,
// one of its own); the readers (io/reader, io/gfn_reader) and the
// checkpoint (io/checkpoint) take it by reference.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct input_session {
  // Called after each block (64 KiB at most) read from an input, and after
  // a read that a signal interrupted: the caller's chance to end the run
  // during a long read (a pending stop, at the bound p_min known so far).
  // Null reads on.
  void (*poll)(const input_session &session) = nullptr;
  void *poll_owner = nullptr;  // what the poll stops: the caller's, passed back through the session
  // The input files read so far, in order: the checkpoint's messages name them.
  std::vector<std::string> files_read;
  // The bound in force: the run's -p (0: none) until a file or the
  // checkpoint settles it (set_p_min); the run takes it from here.
  uint64_t p_min = 0;
  // Where the current p_min came from: null while it is a command-line
  // value or unset.
  const char *p_min_source = nullptr;
  // The GFN file read, if any.
  const char *gfn_path = nullptr;
  // The number of the line read last in the file being read; after a file
  // in no known format, the line that failed.
  int32_t line_count = 0;
  // Standard input ("-") copied to an unnamed temporary file at its first
  // open, null before.
  FILE *stdin_copy = nullptr;
  // The decompressed copies of the gzip files read, by name, made at their
  // first open.
  std::vector<std::pair<std::string, FILE *>> decompressed;

  input_session() = default;
  input_session(const input_session &) = delete;
  input_session &operator=(const input_session &) = delete;
  ~input_session() {
    if (stdin_copy != nullptr) fclose(stdin_copy);
    for (auto &d : decompressed) fclose(d.second);
  }
};
