/*
 * Implements the header's path and query decoding, path joining, Location escaping and HTML
 * escaping. Both decoders share Unescape and differ only in whether '+' becomes a blank. The
 * escapers work byte by byte and grow a copy reserved at the input's size.
 */
#include "server/url_text.h"

#include "common/text.h"

namespace tellovarix::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: for "%4" (size 2) at i=0, 2 >= 2 gives nullopt.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "a%2Fb", hi=2 and lo=15 give 47, a '/', so the result is "a/b"; i then skips both
      // digits.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool ShouldEscapeInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> PercentDecodePath(std::string_view raw_path) {
  // Without any '%' the raw path is copied as it is, skipping the per-character loop.
  if (raw_path.find('%') == std::string_view::npos) return std::string(raw_path);
  return Unescape(raw_path, false);
}

std::optional<std::string> PercentDecodeQuery(std::string_view text) {
  return Unescape(text, true);
}

std::string JoinPaths(std::string_view absolute, std::string_view relative) {
  if (relative.empty()) return std::string(absolute);
  std::string joined = text::CleanPath(std::string(absolute) + "/" + std::string(relative));
  // If cleaning left no final slash, it is restored, so "/api" joined with "users/" ends in "/".
  if (relative.back() == '/' && joined.back() != '/') joined += '/';
  return joined;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (ShouldEscapeInPath(c)) {
      out += '%';
      // High nibble then low nibble in uppercase hex: a blank (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string HTMLEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Numeric references are used for quotes, which are valid both in text and inside
        // attribute values.
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tellovarix::server
