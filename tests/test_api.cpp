// The library's API (include/quorlex/quorlex.h) against the program: sieves
// made, run and written in this process one after another or at once give
// exactly the files the program writes for the same sieve, the factor callback sees
// exactly the program's factor lines, stop() and a signal end a run with a
// file the program resumes from, and what the API refuses comes as
// quorlex::error.
#include <gtest/gtest.h>
#include <quorlex/quorlex.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/util.h"
#include "testutil.h"

namespace {

// Every file of a folder but the log (dated lines) and the capture of a
// spawned run, with its contents.
std::map<std::string, std::string> files_of(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == "quorlex.log" || name.rfind(".qx", 0) == 0) continue;
    files[name] = read_file(e.path().string());
  }
  return files;
}

// Runs f in a fresh scratch folder, entered meanwhile: the library writes its
// log and the tester formats to the current folder. Returns the folder.
std::string in_scratch(const std::string &tag, const std::function<void()> &f) {
  std::string dir, previous;
  EXPECT_TRUE(enter_scratch_dir(tag, &dir, &previous));
  f();
  EXPECT_EQ(chdir(previous.c_str()), 0);
  return dir;
}

std::vector<std::string> factor_lines(const std::string &out) {
  std::vector<std::string> lines;
  for (const std::string &line : split_lines(out))
    if (line.find(" | ") != std::string::npos) lines.push_back(line);
  return lines;
}

const std::vector<std::string> TWO = {"3*2^n-1", "5*2^n+1"};

// A sieve of the library and the arguments of the same sieve for the program.
struct api_case {
  const char *name;
  std::function<quorlex::sieve(const quorlex::options &)> make;
  std::vector<std::string> args;  // the program's, less -P, -t and the options below
  uint64_t p_max;
  bool gfn;
};

const std::vector<api_case> &api_cases() {
  static const std::vector<api_case> cases = {
      {"two sequences of base 2",
       [](const quorlex::options &o) { return quorlex::sieve::from_sequences(TWO, 1000, 5000, o); },
       {"-n", "1000", "-N", "5000", "3*2^n-1", "5*2^n+1"}, 1000000, false},
      {"three sequences of base 5",
       [](const quorlex::options &o) {
         return quorlex::sieve::from_sequences({"1396*5^n-1", "2*5^n+1", "5^n-4"}, 1, 20000, o);
       },
       {"-n", "1", "-N", "20000", "1396*5^n-1", "2*5^n+1", "5^n-4"}, 3000000, false},
      {"x^8+1", [](const quorlex::options &o) { return quorlex::sieve::gfn(8, 2, 200000, o); },
       {"--gfn", "8", "-n", "2", "-N", "200000"}, 20000000, true},
  };
  return cases;
}

// The options of the comparisons: every file the sieve can write, and the
// factors file.
quorlex::options all_files(bool gfn) {
  quorlex::options o;
  o.output = gfn ? "gfn.pfgw" : "sieve.txt";
  o.formats = gfn ? 0 : quorlex::newpgen | quorlex::prp | quorlex::pfgw | quorlex::abcd;
  o.factors_file = true;
  return o;
}

std::vector<std::string> all_files_args(bool gfn) {
  if (gfn) return {"-o", "gfn.pfgw", "-f"};
  return {"-o", "sieve.txt", "-g", "-G", "-w", "-a", "-f"};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The library's sieves one after another in this process, each on one and
// on three threads, against the program's run of the same sieve: the files
// of its run, then those that write() writes, then the files of a run
// that goes on from the file written (read back through from_file).
TEST(Api, SievesOneAfterAnotherGiveTheProgramsFiles) {
  for (const api_case &c : api_cases()) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      std::string t = std::to_string(threads);
      std::string cli = make_scratch_dir("api-cli");
      run_result r = run_quorlex(concat(concat(c.args, all_files_args(c.gfn)), {"-P", std::to_string(c.p_max),
                                                                               "-t", t}),
                                 cli);
      ASSERT_EQ(r.status, 0) << r.err;
      std::map<std::string, std::string> want = files_of(cli);
      ASSERT_GE(want.size(), c.gfn ? 2u : 6u);

      quorlex::result got;
      std::string lib = in_scratch("api-lib", [&] {
        quorlex::sieve s = c.make(all_files(c.gfn));
        got = s.run(0, c.p_max, threads);
      });
      EXPECT_TRUE(got.complete);
      EXPECT_EQ(got.p, c.p_max);
      EXPECT_EQ(got.reason, "--pmax was reached");
      EXPECT_EQ(files_of(lib), want);

      // write() of a sieve whose run wrote nothing: the sieve file alone,
      // and with the tester formats.
      std::string written = in_scratch("api-write", [&] {
        quorlex::options o;
        quorlex::sieve s = c.make(o);
        s.run(0, c.p_max, threads);
        s.write(c.gfn ? "gfn.pfgw" : "sieve.txt", c.gfn ? 0 : quorlex::newpgen | quorlex::prp | quorlex::pfgw |
                                                                   quorlex::abcd);
      });
      std::map<std::string, std::string> want_written = want;
      want_written.erase("qxfactors.txt");
      EXPECT_EQ(files_of(written), want_written);

      // On from the file written, to twice the bound.
      std::string file = c.gfn ? "gfn.pfgw" : "sieve.txt";
      std::string p2 = std::to_string(2 * c.p_max);
      r = run_quorlex({"-P", p2, "-t", t, "-o", "next.txt", file}, cli);
      ASSERT_EQ(r.status, 0) << r.err;
      in_scratch("api-next", [&] {
        write_file(file, want[file]);
        quorlex::options o;
        o.output = "next.txt";
        quorlex::sieve s = quorlex::sieve::from_file(file, o);
        EXPECT_EQ(s.bound(), c.p_max);
        EXPECT_EQ(s.is_gfn(), c.gfn);
        s.run(0, 2 * c.p_max, threads);
        EXPECT_EQ(read_file("next.txt"), read_file(cli + "/next.txt"));
      });
    }
  }
}

// With -m 0 the program prints every factor it finds: the callback sees
// the same, in the same order, and with -d the duplicates too.
TEST(Api, FactorCallbackSeesTheProgramsFactorLines) {
  for (const api_case &c : api_cases()) {
    for (bool duplicates : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (duplicates ? ", -d" : ""));
      std::vector<std::string> args = concat(c.args, {"-m", "0", "-P", std::to_string(c.p_max / 10), "-t", "2"});
      if (duplicates) args.push_back("-d");
      run_result r = run_quorlex(args, make_scratch_dir("api-cli"));
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> want = factor_lines(r.out);
      ASSERT_GT(want.size(), 100u);

      std::vector<std::string> got;
      uint64_t last_p = 0;
      bool ordered = true;
      in_scratch("api-lib", [&] {
        quorlex::options o;
        o.min_factor = 0;
        o.duplicates = duplicates;
        quorlex::sieve s = c.make(o);
        quorlex::callbacks on;
        on.factor = [&](const quorlex::factor &f) {
          got.push_back(quorlex::factor_line(f));
          ordered = ordered && f.p >= last_p;
          last_p = f.p;
        };
        s.run(0, c.p_max / 10, 2, on);
      });
      EXPECT_EQ(got, want);
      EXPECT_TRUE(ordered);
    }
  }
}

// A run of many primes, stopped from another thread, from its factor
// callback, by a SIGINT, or before it starts: it ends at a prime with its
// file saved there, and the program going on from that file gives the files
// of the program's uninterrupted run.
TEST(Api, StoppedRunLeavesAResumableFile) {
  enum how { FROM_THREAD, FROM_CALLBACK, BY_SIGNAL, BEFORE_RUN };
  static int caught = 0;  // SIGINTs that reached the caller's own handler
  for (how h : {FROM_THREAD, FROM_CALLBACK, BY_SIGNAL, BEFORE_RUN}) {
    SCOPED_TRACE("case " + std::to_string(h));
    caught = 0;
    const uint64_t far = UINT64_C(1000000000000);
    quorlex::result got;
    std::atomic<int> progress_calls{0};
    uint64_t progress_p = 0;
    uint32_t total = 0;
    std::string lib = in_scratch("api-stop", [&] {
      quorlex::options o;
      o.output = "sieve.txt";
      o.report_seconds = 1;
      quorlex::sieve s = quorlex::sieve::from_sequences(TWO, 1000, 5000, o);
      quorlex::callbacks on;
      on.progress = [&](const quorlex::progress &p) {
        EXPECT_GE(p.p, progress_p);
        EXPECT_GE(p.fraction, 0.0);
        EXPECT_LT(p.fraction, 0.01);
        if (total == 0) total = p.terms_left + p.terms_eliminated;
        EXPECT_EQ(p.terms_left + p.terms_eliminated, total);  // the terms of the sieve, gone or left
        progress_p = p.p;
        progress_calls++;
      };
      if (h == FROM_CALLBACK) {
        on.factor = [&](const quorlex::factor &f) {
          if (f.p > 500000) s.stop();
        };
      }
      std::thread other;
      std::atomic<bool> done{false};
      if (h == FROM_THREAD || h == BY_SIGNAL) {
        other = std::thread([&] {
          // Into the sieve, past its set-up; from the thread, after a
          // status report (every second).
          for (int i = 0; i < 100 && !done; i++) sleep_ms(5);
          for (int i = 0; i < 1000 && h == FROM_THREAD && progress_calls == 0; i++) sleep_ms(5);
          if (h == FROM_THREAD)
            s.stop();
          else
            kill(getpid(), SIGINT);
        });
      }
      if (h == BEFORE_RUN) s.stop();
      struct sigaction mine = {}, old;
      mine.sa_handler = [](int) { caught++; };
      sigaction(SIGINT, &mine, &old);
      got = s.run(0, far, 2, on);
      done = true;
      if (other.joinable()) other.join();
      sigaction(SIGINT, &old, nullptr);
    });
    EXPECT_FALSE(got.complete);
    EXPECT_EQ(got.reason, h == BY_SIGNAL ? "SIGINT was received" : "a stop was requested");
    EXPECT_EQ(got.signal, h == BY_SIGNAL ? SIGINT : 0);
    EXPECT_EQ(caught, h == BY_SIGNAL ? 1 : 0);
    EXPECT_GE(progress_calls, h == FROM_THREAD ? 2 : 1);  // a report, and one at the end
    EXPECT_EQ(progress_p, got.p);
    EXPECT_NE(stopped_at(read_file(lib + "/quorlex.log"), got.reason), 0u);
    if (h == BEFORE_RUN) {
      EXPECT_EQ(got.p, 3u);
      EXPECT_FALSE(file_exists(lib + "/sieve.txt"));  // nothing was sieved, nothing written
      continue;
    }
    ASSERT_GT(got.p, 3u);
    ASSERT_LT(got.p, far);
    if (h == FROM_CALLBACK) {
      EXPECT_GT(got.p, 500000u);
    }
    std::string file = read_file(lib + "/sieve.txt");
    EXPECT_EQ(file.substr(0, file.find('\n')), "pmin=" + std::to_string(got.p));

    // The program on from it, and without the stop, to a bound past it.
    std::string p2 = std::to_string(got.p + 1000000);
    run_result r = run_quorlex({"-P", p2, "-o", "next.txt", "sieve.txt"}, lib);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string whole = make_scratch_dir("api-whole");
    r = run_quorlex({"-P", p2, "-n", "1000", "-N", "5000", "-o", "next.txt", "3*2^n-1", "5*2^n+1"}, whole);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(lib + "/next.txt"), read_file(whole + "/next.txt"));
  }
}

// A factor callback that throws stops the run, whose file is saved; run()
// throws the callback's exception.
TEST(Api, ThrowingCallbackStopsTheRun) {
  std::string lib = in_scratch("api-throw", [&] {
    quorlex::options o;
    o.output = "sieve.txt";
    quorlex::sieve s = quorlex::sieve::from_sequences(TWO, 1000, 5000, o);
    quorlex::callbacks on;
    on.factor = [](const quorlex::factor &f) {
      if (f.p > 200000) throw std::runtime_error("enough");
    };
    EXPECT_THROW(
        {
          try {
            s.run(0, 100000000, 1, on);
          } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "enough");
            throw;
          }
        },
        std::runtime_error);
  });
  EXPECT_GT(stopped_at(read_file(lib + "/quorlex.log"), "a stop was requested"), 200000u);
}

// Two different sieves in one process, a GFN sieve one of them, each with
// its files under absolute names in a folder of its own: one after the
// other, and then at once on two threads (made here, each run on a thread
// of its own), each gives byte for byte the program's files for the same
// sieve.
TEST(Api, SievesOneAfterAnotherAndAtOnceGiveTheProgramsFiles) {
  const std::vector<const api_case *> cases = {&api_cases()[1], &api_cases()[2]};
  ASSERT_FALSE(cases[0]->gfn);
  ASSERT_TRUE(cases[1]->gfn);
  const uint64_t p_max = 3000000;
  const unsigned threads = 2;
  auto options_in = [](const std::string &dir, bool gfn) {
    quorlex::options o;
    o.output = dir + (gfn ? "/gfn.pfgw" : "/sieve.txt");
    o.factors_file = true;
    o.factors_file_name = dir + "/qxfactors.txt";
    o.log_file = dir + "/quorlex.log";
    return o;
  };
  std::vector<std::map<std::string, std::string>> want;
  for (const api_case *c : cases) {
    std::string cli = make_scratch_dir("api-two-cli");
    run_result r = run_quorlex(concat(c->args, {"-o", c->gfn ? "gfn.pfgw" : "sieve.txt", "-f", "-P",
                                                std::to_string(p_max), "-t", std::to_string(threads)}),
                               cli);
    ASSERT_EQ(r.status, 0) << r.err;
    want.push_back(files_of(cli));
    ASSERT_EQ(want.back().size(), 2u) << c->name;
  }
  auto finished = [&](const quorlex::result &r) {
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.p, p_max);
    EXPECT_EQ(r.reason, "--pmax was reached");
  };

  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(std::string(cases[i]->name) + ", one after the other");
    std::string dir = make_scratch_dir("api-two-after");
    quorlex::sieve s = cases[i]->make(options_in(dir, cases[i]->gfn));
    finished(s.run(0, p_max, threads));
    EXPECT_EQ(files_of(dir), want[i]);
    EXPECT_NE(read_file(dir + "/quorlex.log").find("quorlex stopped: at p=3000000 because --pmax was reached."),
              std::string::npos);
  }

  std::vector<std::string> dirs;
  std::vector<quorlex::sieve> sieves;
  for (const api_case *c : cases) {
    dirs.push_back(make_scratch_dir("api-two-at-once"));
    sieves.push_back(c->make(options_in(dirs.back(), c->gfn)));
  }
  std::vector<quorlex::result> results(cases.size());
  std::vector<std::thread> running;
  for (size_t i = 0; i < cases.size(); i++)
    running.emplace_back([&, i] { results[i] = sieves[i].run(0, p_max, threads); });
  for (std::thread &t : running) t.join();
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(std::string(cases[i]->name) + ", at once");
    finished(results[i]);
    EXPECT_EQ(files_of(dirs[i]), want[i]);
  }
}

// A sieve's verbosity and log are its own: messages outside its calls (here
// on the caller's thread, in no run's scope) keep the defaults, before,
// while and after the sieve lives and runs.
TEST(Api, MessagesOutsideTheSieveKeepTheDefaults) {
  in_scratch("api-messages", [&] {
    auto outside = [](const char *when) {
      testing::internal::CaptureStdout();
      report("report %s", when);
      debug("debug %s", when);
      logger("log %s", when);
      fflush(stdout);
      return testing::internal::GetCapturedStdout();
    };
    quorlex::options o;
    o.verbosity = 0;
    o.log_file = "sieve.log";
    {
      quorlex::sieve s = quorlex::sieve::from_sequences(TWO, 1000, 5000, o);
      EXPECT_EQ(outside("made"), "report made\nlog made\n");
      s.run(0, 100000, 1);
      EXPECT_EQ(outside("run"), "report run\nlog run\n");
    }
    EXPECT_EQ(outside("gone"), "report gone\nlog gone\n");
    std::vector<std::string> log = split_lines(read_file("quorlex.log"));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].find(" log run"), std::string::npos) << log[1];
    EXPECT_EQ(read_file("sieve.log").find(" log "), std::string::npos);  // the sieve's starts and stops alone
    EXPECT_NE(read_file("sieve.log").find("quorlex started:"), std::string::npos);
  });
}

// What the API refuses, with the program's words where the program refuses
// it too; the process goes on, and so does the next sieve.
TEST(Api, RefusalsAreErrors) {
  in_scratch("api-refuse", [&] {
    write_file("garbage.txt", "this is no sieve\n");
    // Failures of the sieve's own code, not of the library's checks.
    write_file("unsorted.txt", "pmin=1000\n3*2^n+1\n20\n10\n");
    struct refusal {
      const char *name;
      std::function<void()> call;
      const char *message;
    };
    quorlex::options tiny_hash;
    tiny_hash.hash_density = 1e-6;
    quorlex::options no_format;
    no_format.formats = 64;
    const std::vector<refusal> refusals = {
        {"no sequence", [] { quorlex::sieve::from_sequences({"3*2^n"}, 1, 100); },
         "`3*2^n' is no sequence k*b^n+c."},
        {"bases differ", [] { quorlex::sieve::from_sequences({"3*2^n-1", "3*5^n+1"}, 1, 100); },
         "Base 5 in `the sequences given' does not match base 2 from `the sequences given'."},
        {"number out of range", [] { quorlex::sieve::from_sequences({"3*2^n+99999999999999999999"}, 1, 100); },
         "Number `+99999999999999999999' is out of range in sequence `3*2^n+99999999999999999999' from `the "
         "sequences given'."},
        {"no n_max", [] { quorlex::sieve::from_sequences(TWO, 1, 0); }, "A new sieve needs the greatest exponent"},
        {"n_min above n_max", [] { quorlex::sieve::from_sequences(TWO, 200, 100); },
         "The least exponent 200 cannot be greater than the greatest 100."},
        {"no such file", [] { quorlex::sieve::from_file("missing.txt"); },
         "Failed to open input file `missing.txt'."},
        {"file in no format", [] { quorlex::sieve::from_file("garbage.txt"); },
         "Unrecognised sequence or file `garbage.txt': line 1 is in no known format."},
        {"a reader's refusal", [] { quorlex::sieve::from_file("unsorted.txt"); },
         "Smaller term 3*2^10+1 follows larger term in input file `unsorted.txt', line 4."},
        {"GFN exponent", [] { quorlex::sieve::gfn(12, 2, 100); },
         "GFN exponent 12 is not a power of two of at least 2."},
        {"hashtable", [&] { quorlex::sieve::from_sequences(TWO, 1, 100, tiny_hash); },
         "the hashtable would exceed 1 GiB."},
        {"format bits", [&] { quorlex::sieve::from_sequences(TWO, 1, 100, no_format); }, "holds no format 0x40."},
        {"p_min above p_max",
         [] { quorlex::sieve::from_sequences(TWO, 1, 100).run(5000, 4000); },
         "p_min 5000 cannot be greater than p_max 4000."},
        {"p_max below 3", [] { quorlex::sieve::from_sequences(TWO, 1, 100).run(0, 2); },
         "p_max 2 is below 3, the smallest prime sieved."},
        {"run twice",
         [] {
           quorlex::sieve s = quorlex::sieve::from_sequences(TWO, 1, 100);
           s.run(0, 1000, 1);
           s.run(0, 2000, 1);
         },
         "This sieve has been run already"},
        {"NewPGen of k and c both above 1",
         [] { quorlex::sieve::from_sequences({"3*2^n-5"}, 1, 100).write("", quorlex::newpgen); },
         "3*2^n-5: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp."},
        {"tester format of a GFN sieve", [] { quorlex::sieve::gfn(8, 2, 100).write("g.pfgw", quorlex::pfgw); },
         "A GFN sieve is written to its GFN file alone."},
    };
    for (const refusal &r : refusals) {
      SCOPED_TRACE(r.name);
      try {
        r.call();
        ADD_FAILURE() << "no error";
      } catch (const quorlex::error &e) {
        EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
      }
    }
    // A sieve after them all is as good as the first.
    quorlex::sieve s = quorlex::sieve::from_sequences(TWO, 1000, 5000);
    EXPECT_EQ(s.run(0, 1000000, 1).terms_left, 691u);
  });
}

}  // namespace
