// The manual page's OPTIONS, the bash completion and README's table of
// options, each written from option_rows.
#include "app/option_docs.h"

#include <cctype>

#include "run/frame.h"
#include "app/options.h"

#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

// Text for troff: a minus sign or hyphen as \-, a backslash as \e.
static std::string troff_escape(const std::string &text) {
  std::string out;
  for (char ch : text) {
    // Each character is escaped once as it is copied, so a backslash put in here is never seen
    // again. Text that already holds troff escapes must not pass through, or \fB would come out as
    // \efB.
    if (ch == '-')
      out += "\\-";
    else if (ch == '\\')
      out += "\\e";
    else
      out += ch;
  }
  return out;
}

// A cell of README's table in troff: a `quoted` option in bold, other
// quoted text as it is.
static std::string troff_from_markdown(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0';) {
    if (*p == '`') {
      // A quote that is never closed runs to the end of the text; p then stops on the terminating
      // null instead of stepping past it.
      const char *end = p + 1;
      while (*end != '\0' && *end != '`') end++;
      std::string quoted(p + 1, end);
      // The font codes are added outside troff_escape, which would spoil their backslashes. An
      // empty pair of quotes is harmless, since quoted[0] is then the null character.
      out += quoted[0] == '-' ? "\\fB" + troff_escape(quoted) + "\\fR" : troff_escape(quoted);
      p = *end == '`' ? end + 1 : end;
    } else {
      const char *end = p;
      while (*end != '\0' && *end != '`') end++;
      out += troff_escape(std::string(p, end));
      p = end;
    }
  }
  return out;
}

// An argument's name in italics, word by word: M,a,b,... gives
// \fIM\fR,\fIa\fR,\fIb\fR,...
static std::string troff_argument(const char *arg) {
  std::string out;
  for (const char *p = arg; *p != '\0';) {
    // Brackets, commas and other marks stay upright: T[@N] gives \fIT\fR[@\fIN\fR]. The cast
    // matters because isalnum is undefined for a negative char.
    if (isalnum((unsigned char)*p)) {
      const char *end = p;
      while (isalnum((unsigned char)*end)) end++;
      out += "\\fI" + std::string(p, end) + "\\fR";
      p = end;
    } else {
      out += troff_escape(std::string(1, *p++));
    }
  }
  return out;
}

std::string man_options() {
  std::string out;
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    std::string name = "\\-\\-" + troff_escape(row.long_name);
    std::string head;
    // .BR sets its arguments in bold and roman by turns, so the comma must be a quoted argument of
    // its own. The row of pmin gives .BR \-p ", " \-\-pmin " \fIP0\fR".
    if (row.letter != 0) head = std::string("\\-") + row.letter + " \", \" " + name;
    else head = name;
    if (row.arg != nullptr) head += " \" " + troff_argument(row.arg) + "\"";
    bool alternating = row.letter != 0 || row.arg != nullptr;
    out += ".TP\n";
    out += (alternating ? ".BR " : ".B ") + head + "\n";
    // The manual text is already troff and is copied as it stands, while default and limit are
    // markdown shared with README and need converting.
    out += std::string(row.manual) + "\n";
    // The default and the limit on a line of their own.
    if (*row.deflt != '\0' || *row.limit != '\0') out += ".br\n";
    if (*row.deflt != '\0') out += "Default: " + troff_from_markdown(row.deflt) + ".\n";
    if (*row.limit != '\0') out += "Limit: " + troff_from_markdown(row.limit) + ".\n";
  }
  return out;
}

std::string manual_page(const std::string &page_template) {
  std::string page;
  bool placed = false;
  size_t at = 0;
  while (at < page_template.size()) {
    size_t end = page_template.find('\n', at);
    // A last line without a newline still counts, and gets one in the output.
    if (end == std::string::npos) end = page_template.size();
    std::string line = page_template.substr(at, end - at);
    at = end + 1;
    // The whole line must match; a trailing space or carriage return would leave the marker in the
    // page and placed false.
    if (line == "@OPTIONS@") {
      page += man_options();
      placed = true;
      continue;
    }
    // The search restarts at the front after each replacement, so it ends only because the version
    // does not itself contain the marker.
    for (size_t v; (v = line.find("@PROJECT_VERSION@")) != std::string::npos;)
      line.replace(v, sizeof "@PROJECT_VERSION@" - 1, QX_VERSION);
    page += line + "\n";
  }
  return placed ? page : std::string();
}

// A shell word list: the names joined by spaces, or by | for a case pattern.
static std::string option_names(bool (*take)(const option_row &), const char *between) {
  std::string out;
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    if (!take(row)) continue;
    // Testing out before each name keeps the separator off the front only: -p|--pmin|-P|--pmax.
    if (row.letter != 0) out += (out.empty() ? "" : between) + std::string("-") + row.letter;
    out += (out.empty() ? "" : between) + std::string("--") + row.long_name;
  }
  return out;
}

static bool any_row(const option_row &) { return true; }
// The spelling FILE in the row decides this: an argument named otherwise is completed with
// nothing.
static bool file_argument(const option_row &row) { return row.arg != nullptr && std::string(row.arg) == "FILE"; }
static bool other_argument(const option_row &row) { return row.arg != nullptr && !file_argument(row); }

std::string bash_completion() {
  std::string out;
  out += "# bash completion of ";
  out += PROGRAM_NAME;
  out += ", written by its build from the program's option table.\n";
  out += "_quorlex() {\n";
  out += "  local cur=${COMP_WORDS[COMP_CWORD]} prev= prefix=\n";
  out += "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  out += "  # --option=value: split at the = when COMP_WORDBREAKS holds it, else\n";
  out += "  # one word whose replies keep the --option= in front.\n";
  out += "  if [[ $cur == = ]]; then\n";
  out += "    cur=\n";
  out += "  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n";
  out += "    prev=${COMP_WORDS[COMP_CWORD-2]}\n";
  out += "  elif [[ $cur == --*=* ]]; then\n";
  // The order counts, as cur is overwritten last: --output=ab gives prev --output, prefix
  // --output= and cur ab.
  out += "    prev=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}\n";
  out += "  fi\n";
  out += "  case $prev in\n";
  // At least one row must match here and below, since an empty case pattern is a bash syntax
  // error.
  out += "    " + option_names(file_argument, "|") + ")\n";
  // mapfile stores one reply a line, so file names with spaces stay whole.
  out += "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n";
  out += "    " + option_names(other_argument, "|") + ")\n";
  out += "      COMPREPLY=() ;;\n";
  out += "    *)\n";
  out += "      if [[ $cur == -* ]]; then\n";
  out += "        mapfile -t COMPREPLY < <(compgen -W '" + option_names(any_row, " ") + "' -- \"$cur\")\n";
  out += "      else\n";
  out += "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
  out += "      fi ;;\n";
  out += "  esac\n";
  out += "  if [[ -n $prefix ]]; then COMPREPLY=(\"${COMPREPLY[@]/#/$prefix}\"); fi\n";
  out += "  return 0\n";
  out += "}\n";
  out += "complete -o filenames -F _quorlex ";
  out += PROGRAM_NAME;
  out += "\n";
  return out;
}

// One line of a markdown table; an empty cell is "| |".
static std::string table_line(std::initializer_list<std::string> cells) {
  std::string line = "|";
  // Cells are not escaped, so a | within a row's text would start another column.
  for (const std::string &cell : cells) line += cell.empty() ? " |" : " " + cell + " |";
  return line + "\n";
}

std::string readme_option_table() {
  std::string out = table_line({"Option", "Argument", "Effect", "Default", "Limit"});
  out += "|---|---|---|---|---|\n";
  for (size_t i = 0; i < option_row_count; i++) {
    const option_row &row = option_rows[i];
    std::string names = row.letter != 0 ? std::string("`-") + row.letter + "`, " : std::string();
    names += std::string("`--") + row.long_name + "`";
    // A null argument becomes an empty cell, because a std::string cannot be built from null; the
    // other texts must be non-null.
    out += table_line({names, row.arg != nullptr ? row.arg : "", row.effect, row.deflt, row.limit});
  }
  return out;
}
