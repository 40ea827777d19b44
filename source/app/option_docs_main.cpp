// qx_option_docs: writes the documents made from the option table, for the
// build (not installed).
//   qx_option_docs man TEMPLATE OUT   the manual page from man/quorlex.1.in
//   qx_option_docs completion OUT     the bash completion
//   qx_option_docs readme             README's table of options, on stdout
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/option_docs.h"

static int write_file(const char *name, const std::string &text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    fprintf(stderr, "qx_option_docs: cannot write `%s'\n", name);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "man") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      fprintf(stderr, "qx_option_docs: cannot read `%s'\n", argv[2]);
      return 1;
    }
    std::string page = manual_page(text.str());
    if (page.empty()) {
      fprintf(stderr, "qx_option_docs: `%s' has no line @OPTIONS@\n", argv[2]);
      return 1;
    }
    return write_file(argv[3], page);
  }
  if (argc == 3 && strcmp(argv[1], "completion") == 0) return write_file(argv[2], bash_completion());
  if (argc == 2 && strcmp(argv[1], "readme") == 0) {
    fputs(readme_option_table().c_str(), stdout);
    return 0;
  }
  fprintf(stderr, "usage: qx_option_docs man TEMPLATE OUT | completion OUT | readme\n");
  return 2;
}
