/*
 * A byte-at-a-time JSON syntax checker. Step takes one byte, advances a state machine, and returns
 * an Op saying what the byte did: began a literal or container, ended one, separated members,
 * skipped space, or failed. A stack of frames records, for each open container, whether a key, an
 * object value or an array element comes next, and its depth is bounded by max_depth_. After a
 * failure the state stays kError, so every later Step returns kError while error_ keeps the first
 * message. The end of a number, or of the top-level value, is known only from the byte after it,
 * so endValue re-dispatches that byte, and CompleteAtEnd feeds a final space to flush it.
 */
#include "json/scanner.h"

namespace tellovarix::json::internal {
namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string QuoteChar(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A single quote is escaped inside the quotes; a double quote is not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string out = "'";
  switch (c) {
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
    case '\\':
      out += "\\\\";
      break;
    default:
      // The remaining C0 controls and DEL are written as \x plus two hex digits.
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0xA0 || c == 0xA0 || c == 0xAD) {
        // A byte is quoted as the code point of the same number; C1 controls, the
        // no-break space and the soft hyphen are not printable and are escaped.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        // Bytes 0xA1 to 0xFF (other than 0xAD) are written as the two-byte UTF-8 of the code point
        // with the same number; for example, 0xE9 gives 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  out += '\'';
  return out;
}

// Produces messages such as "invalid character 'x' looking for beginning of value". kError is
// sticky: Step returns kError from then on.
Scanner::Op Scanner::fail(unsigned char c, const char* context) {
  state_ = State::kError;
  error_ = "invalid character " + QuoteChar(c) + " " + context;
  return Op::kError;
}

Scanner::Op Scanner::push(unsigned char c, Frame frame, State next, Op op) {
  stack_.push_back(frame);
  // The frame is pushed before the check, so with a max_depth_ of N, the (N+1)th open bracket
  // fails.
  if (stack_.size() > max_depth_) return fail(c, "exceeded max depth");
  state_ = next;
  return op;
}

void Scanner::pop() {
  stack_.pop_back();
  // Closing the outermost container ends the top-level value; otherwise the parent's separator or
  // closing bracket comes next.
  if (stack_.empty()) {
    state_ = State::kEndTop;
    end_top_ = true;
  } else {
    state_ = State::kEndValue;
  }
}

Scanner::Op Scanner::literal(unsigned char c, unsigned char want, State next, const char* context) {
  if (c != want) return fail(c, context);
  state_ = next;
  return Op::kContinue;
}

// A leading '0' enters k0, which takes no further digits. "01" therefore ends the value at '1',
// which then fails as the byte after the value.
Scanner::Op Scanner::beginValue(unsigned char c) {
  if (isSpace(c)) return Op::kSkipSpace;
  switch (c) {
    case '{':
      return push(c, Frame::kObjectKey, State::kBeginStringOrEmpty, Op::kBeginObject);
    case '[':
      return push(c, Frame::kArrayValue, State::kBeginValueOrEmpty, Op::kBeginArray);
    case '"':
      state_ = State::kInString;
      return Op::kBeginLiteral;
    case '-':
      state_ = State::kNeg;
      return Op::kBeginLiteral;
    case '0':
      state_ = State::k0;
      return Op::kBeginLiteral;
    case 't':
      state_ = State::kT;
      return Op::kBeginLiteral;
    case 'f':
      state_ = State::kF;
      return Op::kBeginLiteral;
    case 'n':
      state_ = State::kN;
      return Op::kBeginLiteral;
    default:
      if (c >= '1' && c <= '9') {
        state_ = State::k1;
        return Op::kBeginLiteral;
      }
      return fail(c, "looking for beginning of value");
  }
}

Scanner::Op Scanner::endValue(unsigned char c) {
  // Re-steps the same byte in kEndTop, where only whitespace is allowed after the top-level value.
  if (stack_.empty()) {
    // The top-level value ended before this byte.
    state_ = State::kEndTop;
    end_top_ = true;
    return Step(c);
  }
  if (isSpace(c)) {
    // The state is set explicitly because number states call this function when they end.
    state_ = State::kEndValue;
    return Op::kSkipSpace;
  }
  switch (stack_.back()) {
    case Frame::kObjectKey:
      if (c == ':') {
        // After a key string, only ':' may follow; the frame then expects the member's value.
        stack_.back() = Frame::kObjectValue;
        state_ = State::kBeginValue;
        return Op::kObjectKey;
      }
      return fail(c, "after object key");
    case Frame::kObjectValue:
      if (c == ',') {
        stack_.back() = Frame::kObjectKey;
        // kBeginString does not accept '}', so a trailing comma such as {"a":1,} fails.
        state_ = State::kBeginString;
        return Op::kObjectValue;
      }
      if (c == '}') {
        pop();
        return Op::kEndObject;
      }
      return fail(c, "after object key:value pair");
    case Frame::kArrayValue:
      if (c == ',') {
        // kBeginValue does not accept ']', so [1,] fails "looking for beginning of value".
        state_ = State::kBeginValue;
        return Op::kArrayValue;
      }
      if (c == ']') {
        pop();
        return Op::kEndArray;
      }
      return fail(c, "after array element");
  }
  return fail(c, "after array element");  // unreachable: all frames handled
}

Scanner::Op Scanner::Step(unsigned char c) {
  switch (state_) {
    case State::kBeginValueOrEmpty:
      if (isSpace(c)) return Op::kSkipSpace;
      // Only right after '[' may ']' come straight away; endValue then pops the array frame.
      if (c == ']') return endValue(c);
      return beginValue(c);
    case State::kBeginValue:
      return beginValue(c);
    case State::kBeginStringOrEmpty:
      if (isSpace(c)) return Op::kSkipSpace;
      if (c == '}') {
        // The frame is switched first because endValue accepts '}' only for kObjectValue; for
        // kObjectKey it expects ':'.
        stack_.back() = Frame::kObjectValue;
        return endValue(c);
      }
      [[fallthrough]];
    case State::kBeginString:
      if (isSpace(c)) return Op::kSkipSpace;
      if (c == '"') {
        state_ = State::kInString;
        return Op::kBeginLiteral;
      }
      return fail(c, "looking for beginning of object key string");
    case State::kEndValue:
      return endValue(c);
    case State::kEndTop:
      // Anything but blanks after the value is an error the next step reports.
      if (!isSpace(c)) {
        // fail leaves the state at kError, but this byte still returns kEnd. DecodeFirst reacts to
        // that kEnd, and any later byte gets kError.
        fail(c, "after top-level value");
      }
      return Op::kEnd;
    case State::kInString:
      if (c == '"') {
        // The same state serves keys and values; endValue decides from the frame whether ':' or a
        // separator is due.
        state_ = State::kEndValue;
        return Op::kContinue;
      }
      if (c == '\\') {
        state_ = State::kInStringEsc;
        return Op::kContinue;
      }
      // Raw control bytes are rejected. Bytes of 0x80 and above pass unchecked; the Builder
      // handles invalid UTF-8.
      if (c < 0x20) return fail(c, "in string literal");
      return Op::kContinue;
    case State::kInStringEsc:
      switch (c) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '/':
        case '"':
          state_ = State::kInString;
          return Op::kContinue;
        case 'u':
          state_ = State::kInStringEscU;
          return Op::kContinue;
        default:
          return fail(c, "in string escape code");
      }
    case State::kInStringEscU:
    case State::kInStringEscU1:
    case State::kInStringEscU12:
    case State::kInStringEscU123:
      if (!isHex(c)) return fail(c, "in \\u hexadecimal character escape");
      // Counts the four hex digits through a chain of states, returning to kInString after the
      // fourth.
      state_ = state_ == State::kInStringEscU     ? State::kInStringEscU1
               : state_ == State::kInStringEscU1  ? State::kInStringEscU12
               : state_ == State::kInStringEscU12 ? State::kInStringEscU123
                                                  : State::kInString;
      return Op::kContinue;
    case State::kNeg:
      // A minus sign must be followed by a digit; "-0" joins the leading-zero path.
      if (c == '0') {
        state_ = State::k0;
        return Op::kContinue;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::k1;
        return Op::kContinue;
      }
      return fail(c, "in numeric literal");
    case State::k1:
      if (isDigit(c)) return Op::kContinue;
      // After its digits, k1 falls through to the checks k0 makes for a fraction or an exponent.
      [[fallthrough]];
    case State::k0:
      if (c == '.') {
        state_ = State::kDot;
        return Op::kContinue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Op::kContinue;
      }
      // Any other byte ends the number and is handed on as the byte after the value.
      return endValue(c);
    case State::kDot:
      if (isDigit(c)) {
        state_ = State::kDot0;
        return Op::kContinue;
      }
      return fail(c, "after decimal point in numeric literal");
    case State::kDot0:
      if (isDigit(c)) return Op::kContinue;
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Op::kContinue;
      }
      return endValue(c);
    case State::kE:
      if (c == '+' || c == '-') {
        state_ = State::kESign;
        return Op::kContinue;
      }
      // The sign is optional, but at least one exponent digit must follow.
      [[fallthrough]];
    case State::kESign:
      if (isDigit(c)) {
        state_ = State::kE0;
        return Op::kContinue;
      }
      return fail(c, "in exponent of numeric literal");
    case State::kE0:
      if (isDigit(c)) return Op::kContinue;
      return endValue(c);
    case State::kT:
      return literal(c, 'r', State::kTr, "in literal true (expecting 'r')");
    case State::kTr:
      return literal(c, 'u', State::kTru, "in literal true (expecting 'u')");
    case State::kTru:
      return literal(c, 'e', State::kEndValue, "in literal true (expecting 'e')");
    case State::kF:
      return literal(c, 'a', State::kFa, "in literal false (expecting 'a')");
    case State::kFa:
      return literal(c, 'l', State::kFal, "in literal false (expecting 'l')");
    case State::kFal:
      return literal(c, 's', State::kFals, "in literal false (expecting 's')");
    case State::kFals:
      return literal(c, 'e', State::kEndValue, "in literal false (expecting 'e')");
    case State::kN:
      return literal(c, 'u', State::kNu, "in literal null (expecting 'u')");
    case State::kNu:
      return literal(c, 'l', State::kNul, "in literal null (expecting 'l')");
    case State::kNul:
      return literal(c, 'l', State::kEndValue, "in literal null (expecting 'l')");
    case State::kError:
      return Op::kError;
  }
  return Op::kError;
}

bool Scanner::CompleteAtEnd() {
  if (state_ == State::kError) return false;
  if (end_top_) return true;
  // A space ends a pending number or closing top-level string. For example, "12" reaches kEndTop
  // and returns true, while "[1" stays open and returns false with no message.
  Step(' ');
  return end_top_ && state_ != State::kError;
}

}  // namespace tellovarix::json::internal
