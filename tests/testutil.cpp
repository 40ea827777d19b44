// Helpers shared by the tests (see testutil.h).
#include "testutil.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "run/events.h"
#include "engine/thread_pool.h"
#include "base/util.h"
#include "engine/bsgs.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/run_output.h"
#include "io/reader.h"
#include "sieve/algebraic.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

#ifndef QUORLEX_BIN
// Used only when the build defines no path of its own. The value goes to execv, which does not
// search PATH, and after the child's chdir, so a relative one is looked up in the run's folder.
#define QUORLEX_BIN "quorlex"
#endif

// The scratch folders made so far, each with the process that made it. They
// are removed when that process exits (unless QX_KEEP_SCRATCH is set): a
// death test's forked child shares the list but must not remove the folders
// its parent goes on using. Never freed, so it outlives every static object.
static std::vector<std::pair<pid_t, std::string>> *scratch_dirs = nullptr;

static void remove_scratch_dirs() {
  if (getenv("QX_KEEP_SCRATCH") != nullptr) return;
  pid_t self = getpid();
  for (const auto &d : *scratch_dirs) {
    std::error_code ec;  // a folder that cannot be removed is left behind
    if (d.first == self) std::filesystem::remove_all(d.second, ec);
  }
}

std::string make_scratch_dir(const std::string &tag) {
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-" + tag + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy of the
  // template; buf then holds the real name.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    abort();
  }
  // The list and its exit handler are set up together by the first call, so the handler is
  // registered once and finds a list when it runs.
  if (scratch_dirs == nullptr) {
    scratch_dirs = new std::vector<std::pair<pid_t, std::string>>;
    atexit(remove_scratch_dirs);
  }
  scratch_dirs->emplace_back(getpid(), std::string(buf.data()));
  return std::string(buf.data());
}

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

// When the current folder cannot be read, neither output is touched; when only the chdir fails,
// both are already filled in.
bool enter_scratch_dir(const std::string &tag, std::string *dir, std::string *previous) {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return false;
  *previous = buf;
  *dir = make_scratch_dir(tag);
  return chdir(dir->c_str()) == 0;
}

// Puts a backslash before each special character, so "2^n+1" becomes "2\^n\+1".
std::string regex_literal(const std::string &s) {
  std::string r;
  for (char ch : s) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) r += '\\';
    r += ch;
  }
  return r;
}

::testing::AssertionResult expect_error(const std::function<void()> &f, const std::string &pattern) {
  // The capture must be ended on every path, which is why the handlers below catch everything: an
  // exception leaving here would skip GetCapturedStderr.
  testing::internal::CaptureStderr();
  std::string text, other;
  bool thrown = false;
  try {
    f();
  } catch (const run_error &e) {
    thrown = true;
    text = std::string("ERROR: ") + e.what() + "\n";
  } catch (const std::exception &e) {
    other = e.what();
  } catch (...) {
    other = "an exception of another type";
  }
  // What f wrote itself goes before the error line, the order in which a real run would show them.
  text = testing::internal::GetCapturedStderr() + text;
  if (!thrown)
    return ::testing::AssertionFailure() << (other.empty() ? "no run_error was thrown" : "it threw " + other)
                                         << "; standard error:\n" << text;
  regex_t re;
  // Without REG_NEWLINE a newline is an ordinary character: "." matches it, and "^" and "$" anchor
  // the whole text rather than each line.
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
    return ::testing::AssertionFailure() << "invalid pattern " << pattern;
  bool matched = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  if (matched) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "standard error\n" << text << "does not match\n" << pattern;
}

// A file that cannot be opened reads as an empty string, just like an empty file;
// wait_for_file_text relies on this while the file does not exist yet.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string seq_arg(uint64_t k, uint32_t b, int64_t c) {
  char buf[96];
  // The "+" flag writes the sign in either case: 3, 2, -1 gives "3*2^n-1" and c = 1 ends in "+1".
  // The longest result has 53 characters, well within buf.
  snprintf(buf, sizeof buf, "%" PRIu64 "*%u^n%+" PRId64, k, b, c);
  return buf;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// Standard input from the descriptor `input`, or /dev/null when it is -1; a
// max_file_bytes above 0 limits every file written (as on a full disk, or
// with size_signal as a shell's ulimit -f: SIGXFSZ at its default).
static pid_t spawn_with_input(const std::vector<std::string> &args, const std::string &dir, int input,
                              long max_file_bytes, long max_memory_bytes = 0, bool size_signal = false,
                              long max_stack_bytes = 0) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    // Entering dir first puts the two capture files below where wait_quorlex looks for them. The
    // child leaves by _exit, with 126 for a failed setup, so it runs none of the exit handlers
    // inherited from the test process.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    int out = open(".qx_stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(".qx_stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (max_file_bytes > 0) {
      // Either stays across exec: ignored, writes fail with EFBIG instead.
      signal(SIGXFSZ, size_signal ? SIG_DFL : SIG_IGN);
      struct rlimit lim;
      if (getrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
      // Only the soft limit is lowered, and it stays in force across exec. It covers the captured
      // output too, as that goes to ordinary files.
      lim.rlim_cur = (rlim_t)max_file_bytes;
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
    if (max_memory_bytes > 0) {
      struct rlimit lim;
      if (getrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
      lim.rlim_cur = (rlim_t)max_memory_bytes;
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
    if (max_stack_bytes > 0) {
      struct rlimit lim;
      if (getrlimit(RLIMIT_STACK, &lim) != 0) _exit(126);
      lim.rlim_cur = (rlim_t)max_stack_bytes;
      if (setrlimit(RLIMIT_STACK, &lim) != 0) _exit(126);
    }
    // The pointers refer to the strings in args, which stay alive until exec replaces the process;
    // execv needs the closing null pointer to find the end.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(QUORLEX_BIN));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORLEX_BIN, argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  return pid;
}

pid_t spawn_quorlex(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes) {
  return spawn_with_input(args, dir, -1, max_file_bytes);
}

pid_t spawn_quorlex_piped(const std::vector<std::string> &args, const std::string &dir, int *to_input) {
  int fds[2];
  // close-on-exec: the program must not hold the write end, or it never
  // sees the end of its input (the dup2 onto 0 stays open)
  if (pipe2(fds, O_CLOEXEC) != 0) {
    perror("pipe");
    abort();
  }
  pid_t pid = spawn_with_input(args, dir, fds[0], 0);
  // With the parent's copy of the read end closed, the child's is the last one, so writing after
  // the program has gone fails with EPIPE instead of filling the pipe and blocking.
  close(fds[0]);
  *to_input = fds[1];
  return pid;
}

run_result run_quorlex_piped(const std::vector<std::string> &args, const std::string &dir,
                             const std::string &input) {
  int to_input;
  pid_t pid = spawn_quorlex_piped(args, dir, &to_input);
  // A program that stops reading early must not end the test by SIGPIPE.
  void (*old)(int) = signal(SIGPIPE, SIG_IGN);
  // A write may take only part of the data, so the loop goes on from where it stopped; an error,
  // such as EPIPE from a program that no longer reads, ends it quietly. The program's output goes
  // to files, so it cannot block on a full output pipe while this loop is still writing.
  for (size_t done = 0; done < input.size();) {
    ssize_t n = write(to_input, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  // This must come before the wait: a program reading to the end of its input would otherwise
  // never finish, and neither would the wait.
  close(to_input);
  signal(SIGPIPE, old);
  return wait_quorlex(pid, dir);
}

run_result wait_quorlex(pid_t pid, const std::string &dir) {
  int st = 0;
  // Retries a wait interrupted by a signal. Any other failure is retried as well, so pid must be a
  // child that has not been waited for yet.
  while (waitpid(pid, &st, 0) < 0) {
  }
  run_result r;
  if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
    // The shell's convention: a run killed by SIGKILL (9) gets status 137, so a status of 0 still
    // means a normal, successful exit.
    r.status = 128 + r.signal;
  } else {
    r.signal = 0;
    r.status = WEXITSTATUS(st);
  }
  // The output is complete only now that the process has ended. The file names are fixed, so two
  // runs at the same time need different folders; removing them leaves the folder with the
  // program's own files.
  r.out = read_file(dir + "/.qx_stdout");
  r.err = read_file(dir + "/.qx_stderr");
  unlink((dir + "/.qx_stdout").c_str());
  unlink((dir + "/.qx_stderr").c_str());
  return r;
}

run_result run_quorlex(const std::vector<std::string> &args, const std::string &dir) {
  return wait_quorlex(spawn_quorlex(args, dir), dir);
}

run_result run_quorlex_limited(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes) {
  return wait_quorlex(spawn_quorlex(args, dir, max_file_bytes), dir);
}

run_result run_quorlex_ulimited(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes) {
  return wait_quorlex(spawn_with_input(args, dir, -1, max_file_bytes, 0, true), dir);
}

run_result run_quorlex_in_memory(const std::vector<std::string> &args, const std::string &dir, long max_bytes,
                                 long max_stack_bytes) {
  return wait_quorlex(spawn_with_input(args, dir, -1, 0, max_bytes, false, max_stack_bytes), dir);
}

bool wait_for_file_text(const std::string &path, const std::string &needle, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::string text = read_file(path);
    // The file is read before the clock is checked, so even a wait of 0 seconds looks once.
    if (needle.empty() ? !text.empty() : text.find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    sleep_ms(2);
  }
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t stopped_at(const std::string &log, const std::string &reason) {
  std::string key = "quorlex stopped: at p=";
  // The search from the end finds the last stop, and the reason is looked for only from there on,
  // so an earlier stop's reason cannot match. A last line "quorlex stopped: at p=1000 because
  // done." gives 1000 for the reason "done" and 0 for any other.
  size_t at = log.rfind(key);
  if (at == std::string::npos) return 0;
  uint64_t p = 0;
  if (sscanf(log.c_str() + at + key.size(), "%" SCNu64, &p) != 1) return 0;
  return log.find(" because " + reason + ".", at) != std::string::npos ? p : 0;
}

run_output &test_run_output(sieve_table &t, const run_options &opts) {
  // Kept for the process, each with its options: a test's table may outlive
  // the test.
  struct test_output {
    // Must stay declared before output: members are initialised in the order of declaration, and
    // output is built from opts.
    run_options opts;
    run_output output{opts};
    explicit test_output(const run_options &o) : opts(o) {}
  };
  // Each entry is a separate heap object that is never moved, so the pointer left in t.output
  // stays valid as more tables get outputs.
  static std::deque<std::unique_ptr<test_output>> outputs;
  if (t.output == nullptr) {
    outputs.push_back(std::make_unique<test_output>(opts));
    t.output = &outputs.back()->output;
  }
  // Finds the entry that owns t's output and replaces its options in place. An output that was not
  // made here matches no entry and is returned as it is.
  for (auto &o : outputs)
    if (&o->output == t.output) o->opts = opts;  // the options as they stand at this call
  return *t.output;
}
