// A small JSON document tree and a strict reader. Numbers keep their literal text,
// so an int64 is recovered exactly; strings are decoded to UTF-8 (invalid bytes and
// unpaired surrogate escapes become U+FFFD); object members stay in document order,
// duplicates included. Error texts are the ones API clients already know
// ("EOF", "unexpected EOF", "invalid character 'x' looking for beginning of value").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tellovarix::json {

class Value;
struct Member;

class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;  // null
  static Value Bool(bool b);
  // REQUIRES: literal is a valid JSON number.
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array();
  static Value Object();

  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&);
  Value& operator=(const Value&);
  // Releases nested containers without recursion, so deep documents cannot
  // exhaust the stack when they are dropped.
  ~Value();

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }

  // REQUIRES: IsBool().
  bool AsBool() const { return bool_; }
  // REQUIRES: IsNumber(). The nearest double (±inf when out of range).
  double AsDouble() const;
  // REQUIRES: IsNumber(). The exact value when the literal is an integer
  // (no fraction, no exponent) within int64; nullopt otherwise.
  std::optional<std::int64_t> AsInt64() const;
  // REQUIRES: IsNumber(). The literal as written in the document.
  const std::string& NumberText() const { return text_; }
  // REQUIRES: IsString().
  const std::string& AsString() const { return text_; }
  // REQUIRES: IsArray() / IsObject() respectively.
  const std::vector<Value>& AsArray() const { return *array_; }
  std::vector<Value>& AsArray() { return *array_; }
  const std::vector<Member>& AsObject() const { return *object_; }
  std::vector<Member>& AsObject() { return *object_; }

  // The value of the last member named exactly `key`; nullptr when absent or not an object.
  const Value* Find(std::string_view key) const;

  // "null", "bool", "number", "string", "array", "object".
  static std::string_view KindName(Kind kind);

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;  // number literal or decoded string
  std::unique_ptr<std::vector<Value>> array_;
  std::unique_ptr<std::vector<Member>> object_;
};

struct Member {
  std::string key;
  Value value;
};

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t kMaxDepth = 10000;

// The whole text must be one JSON value, optionally surrounded by whitespace.
// Text that ends early gives "unexpected end of JSON input". Callers bound the
// text's size before calling.
Result<Value> Parse(std::string_view text);

// Decodes the first JSON value of text; whatever follows it is not read.
// Empty or whitespace-only text gives "EOF"; text that ends inside the value
// gives "unexpected EOF".
Result<Value> DecodeFirst(std::string_view text);

}  // namespace tellovarix::json
