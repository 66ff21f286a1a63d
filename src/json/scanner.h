// Byte-at-a-time JSON syntax checker (internal to the module). It decides where a
// value ends and produces the reader's syntax error texts; building the document
// tree is a second pass over text the scanner has accepted. Nesting is tracked on
// an explicit stack, never by recursion, so hostile input cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tellovarix::json::internal {

class Scanner {
 public:
  // What a byte did. kEnd means the top-level value ended before this byte.
  enum class Op : std::uint8_t {
    kContinue,
    kBeginLiteral,
    kBeginObject,
    kObjectKey,
    kObjectValue,
    kEndObject,
    kBeginArray,
    kArrayValue,
    kEndArray,
    kSkipSpace,
    kEnd,
    kError,
  };

  explicit Scanner(std::size_t max_depth) : max_depth_(max_depth) {}

  Op Step(unsigned char c);
  // Whether the top-level value is complete if the input ends here (feeds a blank,
  // as a delimiter, which may itself set the error).
  bool CompleteAtEnd();
  // True while no container is open.
  bool AtTopLevel() const { return stack_.empty(); }
  const std::string& error() const { return error_; }

 private:
  enum class State : std::uint8_t {
    kBeginValueOrEmpty,
    kBeginValue,
    kBeginStringOrEmpty,
    kBeginString,
    kEndValue,
    kEndTop,
    kInString,
    kInStringEsc,
    kInStringEscU,
    kInStringEscU1,
    kInStringEscU12,
    kInStringEscU123,
    kNeg,
    k1,
    k0,
    kDot,
    kDot0,
    kE,
    kESign,
    kE0,
    kT,
    kTr,
    kTru,
    kF,
    kFa,
    kFal,
    kFals,
    kN,
    kNu,
    kNul,
    kError,
  };
  enum class Frame : std::uint8_t { kObjectKey, kObjectValue, kArrayValue };

  Op beginValue(unsigned char c);
  Op endValue(unsigned char c);
  Op literal(unsigned char c, unsigned char want, State next, const char* context);
  Op push(unsigned char c, Frame frame, State next, Op op);
  void pop();
  Op fail(unsigned char c, const char* context);

  State state_ = State::kBeginValue;
  std::vector<Frame> stack_;
  std::size_t max_depth_;
  bool end_top_ = false;
  std::string error_;
};

// The character as error texts quote it: 'x', '\'', '"', '\x01', '\u00a0', 'é'.
std::string QuoteChar(unsigned char c);

}  // namespace tellovarix::json::internal
