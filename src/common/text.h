// Small text helpers shared by every module: ASCII case and blanks (HTTP headers, AMI
// lines), system error texts, lexical path cleaning. UTF-8 is in common/utf8.h.
#pragma once

#include <string>
#include <string_view>

namespace tellovarix::text {

inline char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equality without regard to ASCII letter case (header names are ASCII).
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

// `s` without leading and trailing ASCII white space (CR included).
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

// A system message in the lower case operators know from other tools' messages
// ("Connection refused" -> "connection refused"). The first letter is lowered unless
// the first word is an acronym: "I/O error" and "SSL error" stay as they are.
std::string LowerFirst(std::string text);

// The system's text for an errno value, lowered as LowerFirst does ("permission denied").
std::string ErrnoText(int err);

// Lexical path cleaning: repeated slashes become one, "." elements go, ".." removes
// the element before it (never above the root; kept at the start of a relative path).
// "" cleans to ".".
std::string CleanPath(std::string_view path);

}  // namespace tellovarix::text
