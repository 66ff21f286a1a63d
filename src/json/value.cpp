/*
 * Implements the JSON value tree: each factory sets the kind and its single payload, which is a
 * bool, literal or decoded text, or an owned vector of children or members. Moves hand the payload
 * over and mark the source null, and copies deep-copy the child vectors. Teardown never recurses:
 * the destructor repeatedly detaches nested containers into one flat pending list through
 * takeChildren. Number accessors parse the stored literal each time they are called.
 */
#include "json/value.h"

#include <charconv>
#include <cstdlib>

namespace tellovarix::json {
namespace {

// Moves the children of v into out and leaves v without containers.
void takeChildren(Value& v, std::vector<Value>& out) {
  // Only container children are moved out. Scalars die with their parent's vector without
  // recursing, and each moved-from child is left null.
  if (v.IsArray()) {
    for (Value& child : v.AsArray()) {
      if (child.IsArray() || child.IsObject()) out.push_back(std::move(child));
    }
  } else if (v.IsObject()) {
    for (Member& m : v.AsObject()) {
      if (m.value.IsArray() || m.value.IsObject()) out.push_back(std::move(m.value));
    }
  }
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array() {
  Value v;
  v.kind_ = Kind::kArray;
  v.array_ = std::make_unique<std::vector<Value>>();
  return v;
}

Value Value::Object() {
  Value v;
  v.kind_ = Kind::kObject;
  v.object_ = std::make_unique<std::vector<Member>>();
  return v;
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      text_(std::move(other.text_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  other.kind_ = Kind::kNull;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // The old tree lives on in `old` until this block ends, so assigning a value that sits inside
    // *this (a child to its parent) still reads valid memory while the payload is taken.
    Value old(std::move(*this));  // released iteratively by its destructor
    kind_ = other.kind_;
    bool_ = other.bool_;
    text_ = std::move(other.text_);
    array_ = std::move(other.array_);
    object_ = std::move(other.object_);
    other.kind_ = Kind::kNull;
  }
  return *this;
}

// Copies recurse once per nesting level; the reader's depth limit bounds that.
Value::Value(const Value& other) : kind_(other.kind_), bool_(other.bool_), text_(other.text_) {
  if (other.array_) array_ = std::make_unique<std::vector<Value>>(*other.array_);
  if (other.object_) object_ = std::make_unique<std::vector<Member>>(*other.object_);
}

Value& Value::operator=(const Value& other) {
  // Builds the full copy before touching *this, so a throwing copy leaves *this unchanged.
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() {
  if (!array_ && !object_) return;
  std::vector<Value> pending;
  takeChildren(*this, pending);
  while (!pending.empty()) {
    // Moved out before takeChildren pushes, because a reference into pending could dangle once
    // push_back reallocates.
    Value v = std::move(pending.back());
    pending.pop_back();
    takeChildren(v, pending);
    // v now holds no nested containers, so its destructor does not descend.
  }
}

double Value::AsDouble() const {
  double d = 0;
  const auto res = std::from_chars(text_.data(), text_.data() + text_.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched on overflow/underflow; strtod saturates.
    return std::strtod(text_.c_str(), nullptr);
  }
  return d;
}

std::optional<std::int64_t> Value::AsInt64() const {
  // A fraction or exponent means no integer, even when integral: "1e3" and "2.0" give nullopt.
  if (text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  std::int64_t v = 0;
  const auto res = std::from_chars(text_.data(), text_.data() + text_.size(), v);
  // Out-of-range literals such as "9223372036854775808" set an error and also give nullopt.
  if (res.ec != std::errc() || res.ptr != text_.data() + text_.size()) return std::nullopt;
  return v;
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Value* found = nullptr;
  for (const Member& m : *object_) {
    // No early break, so for {"a":1,"a":2} the later member, 2, is returned.
    if (m.key == key) found = &m.value;
  }
  return found;
}

std::string_view Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  // Reached only for a Kind value outside the enumerators.
  return "null";
}

}  // namespace tellovarix::json
