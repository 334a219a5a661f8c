// Small text helpers the readers of files share: letter case and the blanks around a field.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// The text with its ASCII letters in lower case (the files' keywords are ASCII).
inline std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The text without the blanks and carriage returns around it.
inline std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}
