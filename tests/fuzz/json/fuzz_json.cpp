// libFuzzer target for the reader, the binder and the writer's escaping.
// Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or overflows (sanitizers);
//  - whatever Parse accepts, DecodeFirst accepts too, with the same tree;
//  - a parsed tree written back out parses to the same tree;
//  - a string written by the writer parses back to itself when it is valid UTF-8,
//    and the escaped text never carries '<', '>', '&', controls or invalid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/binder.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

using tellovarix::json::Field;
using tellovarix::json::Member;
using tellovarix::json::Value;
using tellovarix::json::Writer;

void check(bool ok) {
  if (!ok) std::abort();
}

// Deliberately independent of the module's own decoder.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else
      return false;
    if (i + n >= s.size()) return false;  // sequence cut off by the end
    for (std::size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += n + 1;
  }
  return true;
}

void write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      w.Null();
      break;
    case Value::Kind::kBool:
      w.Bool(v.AsBool());
      break;
    case Value::Kind::kNumber:
      w.Raw(v.NumberText());
      break;
    case Value::Kind::kString:
      w.String(v.AsString());
      break;
    case Value::Kind::kArray:
      w.BeginArray();
      for (const Value& e : v.AsArray()) write(w, e);
      w.EndArray();
      break;
    case Value::Kind::kObject:
      w.BeginObject();
      for (const Member& m : v.AsObject()) {
        w.Key(m.key);
        write(w, m.value);
      }
      w.EndObject();
      break;
  }
}

bool same(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Value::Kind::kNumber:
      return a.NumberText() == b.NumberText();
    case Value::Kind::kString:
      return a.AsString() == b.AsString();
    case Value::Kind::kArray: {
      if (a.AsArray().size() != b.AsArray().size()) return false;
      for (std::size_t i = 0; i < a.AsArray().size(); ++i) {
        if (!same(a.AsArray()[i], b.AsArray()[i])) return false;
      }
      return true;
    }
    case Value::Kind::kObject: {
      if (a.AsObject().size() != b.AsObject().size()) return false;
      for (std::size_t i = 0; i < a.AsObject().size(); ++i) {
        if (a.AsObject()[i].key != b.AsObject()[i].key) return false;
        if (!same(a.AsObject()[i].value, b.AsObject()[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

void checkEscaped(std::string_view escaped) {
  check(validUtf8(escaped));
  for (const char ch : escaped) {
    const auto c = static_cast<unsigned char>(ch);
    check(c >= 0x20 && c != '<' && c != '>' && c != '&');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto whole = tellovarix::json::Parse(text);
  auto first = tellovarix::json::DecodeFirst(text);
  if (whole.ok()) {
    check(first.ok());
    check(same(*whole, *first));
    // Recursive helpers above: keep them to modest depths.
    if (size <= 4096) {
      Writer w;
      write(w, *whole);
      checkEscaped(w.str());
      auto again = tellovarix::json::Parse(w.str());
      check(again.ok());
      check(same(*whole, *again));
    }
  } else {
    check(!whole.error().Message().empty());
  }
  if (!first.ok()) check(!first.error().Message().empty());

  std::string a, b;
  bool flag = false;
  const Field fields[] = {{"A", "a", Field::Kind::kString, true, &a},
                          {"B", "b", Field::Kind::kString, false, &b},
                          {"Flag", "flag", Field::Kind::kBool, false, &flag}};
  const auto bound = tellovarix::json::Bind(text, fields);
  check(bound.has_value() || !a.empty());

  Writer w;
  w.String(text);
  checkEscaped(w.str());
  auto back = tellovarix::json::Parse(w.str());
  check(back.ok() && back->IsString());
  if (validUtf8(text)) check(back->AsString() == text);
  check(validUtf8(back->AsString()));
  return 0;
}
