// Compact JSON text builder for the API's answers. Commas and colons are placed by
// the writer; callers only say what comes next. Strings are escaped the way the
// API's clients have always seen them: besides the usual escapes, '<', '>', '&',
// U+2028 and U+2029 are written as \u escapes, and every byte that is not part of
// valid UTF-8 becomes \ufffd, so answers are safe to embed in HTML and JavaScript.
//
// The writer does not sort keys: callers write the keys of objects they assemble
// in ascending byte order themselves, and records in their field order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tellovarix::json {

class Writer {
 public:
  Writer() = default;
  // Reserves room for an answer of about `capacity` bytes up front.
  explicit Writer(std::size_t capacity) { out_.reserve(capacity); }
  // Writes into `buffer`, emptied first but keeping its room (grown to at least
  // `capacity`), so a buffer handed back and forth is allocated only once.
  static Writer Reusing(std::string buffer, std::size_t capacity) {
    Writer w;
    w.out_ = std::move(buffer);
    w.out_.clear();
    w.out_.reserve(capacity);
    return w;
  }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // REQUIRES: inside an object, and the previous call was not Key.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  Writer& Int(std::int64_t v);
  // Shortest text that reads back as the same double: plain decimal form for
  // magnitudes in [1e-6, 1e21), exponent form ("1e+21", "1e-7") outside it.
  // NaN and infinities have no JSON form and are written as null.
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // A value that is already JSON text (for example a record rendered elsewhere).
  // REQUIRES: json_text is exactly one valid JSON value.
  Writer& Raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  void appendShort(std::string_view text, bool colon);

  std::string out_;
  // True after a value or a closed container: the next value or key needs a comma.
  bool need_comma_ = false;
};

// Appends the escaped body of a JSON string (without the quotes) to out.
void AppendEscaped(std::string& out, std::string_view s);

// Appends the shortest round-trip text of a finite double (as Writer::Double).
void AppendDouble(std::string& out, double v);

}  // namespace tellovarix::json
