// Helpers shared by the tests: scratch folders, files, and running the
// built binary with its standard output and error captured.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct run_result {
  int status;        // exit status, or 128 + signal number when killed
  int signal;        // the terminating signal, 0 after a normal exit
  std::string out;   // standard output
  std::string err;   // standard error
};

// A fresh empty folder under the system's temporary folder.
std::string make_scratch_dir(const std::string &tag);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
std::vector<std::string> split_lines(const std::string &text);

// Runs build/quorlex with args in dir, standard input closed, and waits.
run_result run_quorlex(const std::vector<std::string> &args, const std::string &dir);
// Starts it without waiting; finish with wait_quorlex.
pid_t spawn_quorlex(const std::vector<std::string> &args, const std::string &dir);
run_result wait_quorlex(pid_t pid, const std::string &dir);

// Polls (every few milliseconds, at most `seconds`) until the file at path
// holds needle; an empty needle waits for a file that is not empty.
bool wait_for_file_text(const std::string &path, const std::string &needle, double seconds);
void sleep_ms(int ms);
