// Characters of the text that the readers take: one definition of white
// space for every reader of numbers, options and files, and the short form
// in which messages quote a text.
#pragma once
#include <cstddef>
#include <string>

// White space as isspace has it in the C locale: ' ' and '\t' through '\r'
// ('\t', '\n', '\v', '\f', '\r'), whatever locale the process runs in.
inline bool is_blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The longest text a message quotes whole.
constexpr size_t QUOTE_MAX = 40;

// The text from s up to the end of its line, for a message: white space at
// its end is left out, and a text longer than QUOTE_MAX characters is cut
// there and marked with "...", so that no line of any length is copied whole
// into a message.
inline std::string quoted_start(const char *s) {
  size_t len = 0;
  while (s[len] != '\0' && s[len] != '\n' && len <= QUOTE_MAX) len++;
  if (len > QUOTE_MAX) return std::string(s, QUOTE_MAX) + "...";
  while (len > 0 && is_blank(s[len - 1])) len--;
  return std::string(s, len);
}
