// What one run's reading of its inputs keeps from file to file: the files
// read, where the bound p_min came from, the GFN file read (nothing may be
// added to it), the copy of standard input that every format is tried on,
// and the poll between blocks. The run owns one (a test that reads files,
// one of its own); the readers (io/reader, io/gfn_reader) and the
// checkpoint (io/checkpoint) take it by reference.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

struct input_session {
  // Called after each block (64 KiB at most) read from an input, and after
  // a read that a signal interrupted: the caller's chance to end the run
  // during a long read (a pending stop). Null reads on.
  void (*poll)() = nullptr;
  // The input files read so far, in order: the checkpoint's messages name them.
  std::vector<std::string> files_read;
  // Where the current p_min came from: null while it is a command-line
  // value or unset.
  const char *p_min_source = nullptr;
  // The GFN file read, if any.
  const char *gfn_path = nullptr;
  // Standard input ("-") copied to an unnamed temporary file at its first
  // open, null before.
  FILE *stdin_copy = nullptr;

  input_session() = default;
  input_session(const input_session &) = delete;
  input_session &operator=(const input_session &) = delete;
  ~input_session() {
    if (stdin_copy != nullptr) fclose(stdin_copy);
  }
};
