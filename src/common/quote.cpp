/*
 * Quotes text one code point at a time, using DecodeUtf8 to find each point and its byte length.
 * Quotes and backslashes get a backslash, printable ASCII and visible multibyte points are kept as
 * their original bytes, and everything else becomes a C-style escape or hex sized to the value. A
 * byte that does not start a valid sequence becomes \xNN on its own, and decoding resumes at the
 * next byte.
 */
#include "common/quote.h"

#include <cstdint>

#include "common/utf8.h"

namespace tellovarix::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, const char* lead, char32_t r, int digits) {
  out += lead;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 15];
}

// Code points that are not visible on their own: controls, format characters,
// non-ASCII spaces, private use and non-characters.
bool IsInvisible(char32_t r) {
  return (r >= 0x80 && r <= 0xA0) || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         r == 0xFFFE || r == 0xFFFF || r >= 0xF0000;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    char32_t r = 0;
    std::size_t len =
        DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, r);
    // Only the one byte at i is escaped before retrying at i + 1, so a lone 0xff byte gives
    // "\xff".
    if (len == 0) {
      auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (len > 1 && !IsInvisible(r)) {
      out.append(text.substr(i, len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          // For example ESC (0x1b) gives "\x1b" and DEL (0x7f) gives "\x7f".
          if (r < 0x80) {
            out += "\\x";
            out += kHex[r >> 4];
            out += kHex[r & 15];
          } else if (r < 0x10000) {
            appendHex(out, "\\u", r, 4);
          } else {
            // For example the private-use point U+F0000 gives "\U000f0000".
            appendHex(out, "\\U", r, 8);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace tellovarix::text
