// The documents written from the option table (options.h): the manual
// page's OPTIONS, the bash completion and README's table of options. The
// build writes the first two with qx_option_docs (option_docs_main.cpp); a
// test checks README's table against readme_option_table().
#pragma once
#include <string>

// The lines of the OPTIONS section (after its .SH line), in troff.
std::string man_options();

// The manual page from its template (man/quorlex.1.in): every
// @PROJECT_VERSION@ replaced by the version, and the line @OPTIONS@ by
// man_options(). Empty when the template has no such line.
std::string manual_page(const std::string &page_template);

// The bash completion of quorlex: the option names, a file for an option
// whose argument is a FILE, and files for the operands.
std::string bash_completion();

// README's table of options, in markdown, header included.
std::string readme_option_table();
