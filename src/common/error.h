// Error values at module borders. Failures that callers expect travel as values;
// exceptions are reserved for faults (the router turns an escaped one into a 500).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tellovarix {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "failed to open database: <inner>" — the outer error keeps the inner one for inspection.
  static Error Wrap(std::string_view context, Error inner) {
    Error e(std::string(context) + ": " + inner.message_);
    e.inner_ = std::make_shared<const Error>(std::move(inner));
    return e;
  }

  const std::string& Message() const { return message_; }
  const Error* Inner() const { return inner_.get(); }

  // The innermost error of a wrapped chain (itself when unwrapped).
  const Error& Root() const { return inner_ ? inner_->Root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> inner_;
};

// A value or an error. REQUIRES for value(): ok().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace tellovarix
