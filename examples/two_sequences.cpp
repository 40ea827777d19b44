// Sieves two sequences of base 2 for 1000 <= n <= 5000 up to p = 1e6 on two
// threads, printing each factor as it is found, and writes the sieve file:
//   two_sequences [FILE]   (default: two_sequences.txt)
#include <quorlex/quorlex.h>

#include <cstdio>
#include <exception>

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : "two_sequences.txt";
  try {
    quorlex::options opts;
    opts.min_factor = 1000;  // report the factors from p = 1000 on
    quorlex::sieve s = quorlex::sieve::from_sequences({"3*2^n-1", "5*2^n+1"}, 1000, 5000, opts);

    quorlex::callbacks on;
    on.factor = [](const quorlex::factor &f) { std::printf("%s\n", quorlex::factor_line(f).c_str()); };
    quorlex::result r = s.run(0, 1000000, 2, on);

    s.write(file);
    std::printf("%u terms left at p=%llu (%s); wrote %s\n", r.terms_left, (unsigned long long)r.p,
                r.reason.c_str(), file);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "two_sequences: %s\n", e.what());
    return 1;
  }
  return 0;
}
