// Small ASCII text helpers shared by the protocol code (HTTP headers, AMI lines).
#pragma once

#include <cstring>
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

// The system's text for an errno value in the lower case operators know from other
// tools' messages ("connection refused", "permission denied").
inline std::string ErrnoText(int err) {
  std::string t = std::strerror(err);
  // Lower the first letter unless the first word is an acronym ("I/O error" stays).
  if (t.size() > 1 && t[0] >= 'A' && t[0] <= 'Z' && !(t[1] >= 'A' && t[1] <= 'Z') && t[1] != '/') {
    t[0] = LowerASCII(t[0]);
  }
  return t;
}

}  // namespace tellovarix::text
