/*
 * Small text helpers. LowerFirst lowers the first letter of a message unless the message starts
 * with an acronym, and ErrnoText uses it on strerror text. CleanPath normalises a path purely as
 * text, folding "." and ".." and repeated slashes without touching the file system.
 */
#include "common/text.h"

#include <cstring>

namespace tellovarix::text {

std::string LowerFirst(std::string text) {
  if (text.empty() || text[0] < 'A' || text[0] > 'Z') return text;
  const char second = text.size() > 1 ? text[1] : '\0';
  // "I/O error" and "HTTP error" stay as they are, while "Permission denied" becomes "permission
  // denied".
  if ((second >= 'A' && second <= 'Z') || second == '/') return text;  // an acronym
  text[0] = LowerASCII(text[0]);
  return text;
}

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

// For example "a/./b/../c" gives "a/c", "/../x" gives "/x" because ".." cannot climb above the
// root, and "a/.." gives ".".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // dotdot is the length of the prefix of out that ".." may not remove: the root "/" or leading
  // ".." elements of a relative path.
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        // Drop the separator that preceded the removed element.
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        // A relative path keeps ".." it cannot resolve: "../a/.." gives "..".
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // Puts a separator before each element except the first; a rooted path already starts with
      // "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace tellovarix::text
