#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"

namespace tellovarix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that pass through unchanged. '<', '>' and '&' are escaped so an
// answer can never close a script element or start an entity when embedded in HTML.
constexpr auto kSafe = [] {
  struct Table {
    bool v[128];
  } t{};
  for (int c = 0x20; c < 0x80; ++c) t.v[c] = true;
  t.v[int('"')] = t.v[int('\\')] = t.v[int('<')] = t.v[int('>')] = t.v[int('&')] = false;
  return t;
}();

// Length of the leading run of bytes that pass through unchanged.
std::size_t safePrefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size() && p[i] < 0x80 && kSafe.v[p[i]]) ++i;
  return i;
}

// Texts up to this long that need no escape are written with their comma and
// quotes in one append: most keys and values of an answer are such texts, and
// one append in place of four is a measurable share of a list answer.
constexpr std::size_t kShortText = 120;

void appendU00(std::string& out, unsigned char b) {
  const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  out.append(esc, 6);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      if (kSafe.v[b]) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (b) {
        case '"':
          out.append("\\\"", 2);
          break;
        case '\\':
          out.append("\\\\", 2);
          break;
        case '\n':
          out.append("\\n", 2);
          break;
        case '\r':
          out.append("\\r", 2);
          break;
        case '\t':
          out.append("\\t", 2);
          break;
        default:
          appendU00(out, b);
          break;  // other controls, '<', '>', '&'
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = text::DecodeUtf8(p + i, n - i, cp);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd", 6);
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON but line terminators in JavaScript source.
      out.append(s.data() + start, i - start);
      out.append(cp == 0x2028 ? "\\u2028" : "\\u2029", 6);
      start = i + len;
    }
    i += len;
  }
  out.append(s.data() + start, n - start);
}

void AppendDouble(std::string& out, double v) {
  char buf[64];
  const double a = std::fabs(v);
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t len = static_cast<std::size_t>(res.ptr - buf);
  if (exponent && len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
    // A two-digit negative exponent with a leading zero is shortened: 1e-07 → 1e-7.
    buf[len - 2] = buf[len - 1];
    --len;
  }
  out.append(buf, len);
}

void Writer::beforeValue() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

// Writes [,]"text"[:] in one append. REQUIRES: text.size() <= kShortText and
// every byte of it safe.
void Writer::appendShort(std::string_view text, bool colon) {
  char buf[kShortText + 4];
  std::size_t k = 0;
  if (need_comma_) buf[k++] = ',';
  buf[k++] = '"';
  std::memcpy(buf + k, text.data(), text.size());
  k += text.size();
  buf[k++] = '"';
  if (colon) buf[k++] = ':';
  out_.append(buf, k);
}

Writer& Writer::Key(std::string_view key) {
  if (key.size() <= kShortText && safePrefix(key) == key.size()) {
    appendShort(key, true);
    need_comma_ = false;  // the value follows the colon directly
    return *this;
  }
  if (need_comma_) out_.push_back(',');
  out_.push_back('"');
  AppendEscaped(out_, key);
  out_.append("\":", 2);
  need_comma_ = false;  // the value follows the colon directly
  return *this;
}

Writer& Writer::String(std::string_view s) {
  if (s.size() <= kShortText && safePrefix(s) == s.size()) {
    appendShort(s, false);
    need_comma_ = true;
    return *this;
  }
  beforeValue();
  out_.reserve(out_.size() + s.size() + 2);
  out_.push_back('"');
  AppendEscaped(out_, s);
  out_.push_back('"');
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
  return *this;
}

Writer& Writer::Double(double v) {
  if (!std::isfinite(v)) return Null();
  beforeValue();
  AppendDouble(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  beforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_.append("null", 4);
  return *this;
}

Writer& Writer::Raw(std::string_view json_text) {
  beforeValue();
  out_.append(json_text);
  return *this;
}

}  // namespace tellovarix::json
