// Parse and DecodeFirst: the scanner finds the extent of the value and any syntax
// error; the tree is then built from text already known to be valid.
#include <cstring>

#include "common/utf8.h"
#include "json/scanner.h"
#include "json/value.h"

namespace tellovarix::json {
namespace {

using internal::Scanner;

// Only JSON's four whitespace bytes count here, not every byte isspace accepts.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at text[pos]; -1 when there is none.
long readU4(std::string_view text, std::size_t pos) {
  // Needs six bytes, the backslash, 'u' and four hex digits; fewer remaining bytes give -1.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long r = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hexValue(text[i]);
    if (h < 0) return -1;
    r = r * 16 + h;
  }
  return r;
}

// Builds the tree from scanned text: no syntax checks are needed here.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  // Iterative, with an explicit stack, so deep nesting does not grow the call stack; the scanner's
  // depth limit already bounds it. It indexes text_[pos_] without bounds checks, which holds only
  // because the text has already been scanned as one complete value.
  Value Build() {
    struct Frame {
      Value container;
      std::string key;
    };
    std::vector<Frame> stack;
    Value current;
    // Alternates between reading a value and attaching the finished value to the innermost open
    // container.
    bool need_value = true;  // false: `current` holds a finished value
    for (;;) {
      if (need_value) {
        skipSpace();
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
          ++pos_;
          skipSpace();
          const char close = c == '{' ? '}' : ']';
          // An empty container is finished at once and pushes no frame.
          if (text_[pos_] == close) {
            ++pos_;
            current = c == '{' ? Value::Object() : Value::Array();
            need_value = false;
            continue;
          }
          stack.push_back({c == '{' ? Value::Object() : Value::Array(), {}});
          // An object's first key is read immediately, leaving pos_ at its first member value.
          if (c == '{') stack.back().key = readKey();
          continue;
        }
        current = readScalar();
        need_value = false;
        continue;
      }
      // No open container means the top-level value is done; bytes after it are not read.
      if (stack.empty()) return current;
      Frame& top = stack.back();
      if (top.container.IsObject()) {
        // Duplicate keys are kept as separate members in document order.
        top.container.AsObject().push_back({std::move(top.key), std::move(current)});
      } else {
        top.container.AsArray().push_back(std::move(current));
      }
      skipSpace();
      // The scanner guarantees this byte is ',' or the matching closing bracket.
      const char c = text_[pos_++];
      if (c == ',') {
        if (top.container.IsObject()) top.key = readKey();
        need_value = true;
        continue;
      }
      // '}' or ']': the container is finished and becomes the current value.
      current = std::move(top.container);
      stack.pop_back();
    }
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // Reads `"key" :` and leaves pos_ at the member's value.
  std::string readKey() {
    skipSpace();
    std::string key = readString();
    skipSpace();
    ++pos_;  // ':'
    return key;
  }

  Value readScalar() {
    const char c = text_[pos_];
    if (c == '"') return Value::String(readString());
    if (c == 't') {
      // The scanner has checked the spelling, so the literal is skipped by length: "true" 4,
      // "false" 5, "null" 4.
      pos_ += 4;
      return Value::Bool(true);
    }
    if (c == 'f') {
      pos_ += 5;
      return Value::Bool(false);
    }
    if (c == 'n') {
      pos_ += 4;
      return Value();
    }
    // The byte set is loose because the scanner has already checked the number's grammar; this
    // only finds where it ends.
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if ((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E') {
        ++pos_;
      } else {
        break;
      }
    }
    // The number is kept as its source text rather than converted.
    return Value::Number(std::string(text_.substr(start, pos_ - start)));
  }

  // Decodes the string at pos_ (which is '"'). Invalid UTF-8 bytes and escapes
  // naming an unpaired surrogate become U+FFFD.
  std::string readString() {
    std::string out;
    ++pos_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    for (;;) {
      std::size_t run = pos_;
      // Fast path for printable ASCII. Raw control bytes cannot occur after scanning, so a run
      // stops only at a quote, a backslash or a byte of 0x80 or above.
      while (run < text_.size() && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' &&
             bytes[run] != '\\') {
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      const unsigned char c = bytes[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        readEscape(out);
        continue;
      }
      char32_t cp = 0;
      const std::size_t len = text::DecodeUtf8(bytes + pos_, text_.size() - pos_, cp);
      // Each invalid byte becomes its own U+FFFD; for example, a lone 0xFF gives one replacement
      // and advances one byte.
      if (len == 0) {
        out += text::kReplacementUtf8;
        ++pos_;
      } else {
        out.append(text_.data() + pos_, len);
        pos_ += len;
      }
    }
  }

  void readEscape(std::string& out) {
    // e is the byte after the backslash; pos_ then moves past both.
    const char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        out += e;
        return;  // '"', '\\', '/'
    }
    // Re-reads from the backslash; the scanner has already checked the four hex digits, so this
    // never returns -1.
    const long unit = readU4(text_, pos_ - 2);
    pos_ += 4;
    if (unit >= 0xD800 && unit < 0xE000) {
      const long low = readU4(text_, pos_);
      if (unit < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
        pos_ += 6;
        text::AppendUtf8(out,
                         0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
      } else {
        // A lone low surrogate, or a high one without a low escape after it, becomes U+FFFD; pos_
        // is not advanced, so any following escape is read normally on the next pass.
        out += text::kReplacementUtf8;
      }
      return;
    }
    text::AppendUtf8(out, static_cast<char32_t>(unit));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The whole text must be one value with only whitespace after it; every byte is scanned before any
// tree is built.
Result<Value> Parse(std::string_view text) {
  Scanner scanner(kMaxDepth);
  for (const char ch : text) {
    if (scanner.Step(static_cast<unsigned char>(ch)) == Scanner::Op::kError) {
      return Error(scanner.error());
    }
  }
  // Flushes a value that ends exactly at the end of the text, such as the number "12". A truncated
  // value leaves no scanner message, hence the fallback text.
  if (!scanner.CompleteAtEnd()) {
    return Error(scanner.error().empty() ? "unexpected end of JSON input" : scanner.error());
  }
  return Builder(text).Build();
}

// Reads only the first value and ignores whatever follows it. For "{}x", the kEndObject at i=1
// builds "{}", and 'x' is never examined.
Result<Value> DecodeFirst(std::string_view text) {
  Scanner scanner(kMaxDepth);
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (scanner.Step(static_cast<unsigned char>(text[i]))) {
      // For "12x", the scanner reports kEnd at i=2 even though it has recorded an error for 'x',
      // so "12" is still returned.
      case Scanner::Op::kEnd:
        // Reported one byte late: the value ended before this byte.
        return Builder(text.substr(0, i)).Build();
      case Scanner::Op::kEndObject:
      case Scanner::Op::kEndArray:
        // A closing bracket at top level ends the value; nothing after it is read.
        if (scanner.AtTopLevel()) return Builder(text.substr(0, i + 1)).Build();
        break;
      case Scanner::Op::kError:
        return Error(scanner.error());
      default:
        break;
    }
  }
  if (!scanner.CompleteAtEnd()) {
    // Empty or all-blank input gives "EOF"; a value cut off part-way gives "unexpected EOF".
    const bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return Error(blank ? "EOF" : "unexpected EOF");
  }
  return Builder(text).Build();
}

}  // namespace tellovarix::json
