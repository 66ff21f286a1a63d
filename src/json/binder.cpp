#include "json/binder.h"

#include <string>

#include "common/text.h"
#include "common/utf8.h"
#include "json/value.h"

namespace tellovarix::json {
namespace {

// Whether a document key equals an ASCII record key without regard to letter case.
// Besides ASCII letters, the four non-ASCII letters whose simple case mappings
// lead to ASCII letters (KELVIN SIGN, LONG S, dotted capital I, dotless small i)
// match too: folding a key must not depend on which form of a letter a client used.
bool equalFold(std::string_view doc_key, std::string_view record_key) {
  const auto* p = reinterpret_cast<const unsigned char*>(doc_key.data());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < doc_key.size() && j < record_key.size()) {
    char folded;
    if (p[i] < 0x80) {
      folded = text::LowerASCII(static_cast<char>(p[i]));
      ++i;
    } else {
      char32_t cp = 0;
      const std::size_t len = text::DecodeUtf8(p + i, doc_key.size() - i, cp);
      if (len == 0) return false;
      switch (cp) {
        case 0x212A:
          folded = 'k';
          break;
        case 0x017F:
          folded = 's';
          break;
        case 0x0130:
        case 0x0131:
          folded = 'i';
          break;
        default:
          return false;
      }
      i += len;
    }
    if (folded != text::LowerASCII(record_key[j])) return false;
    ++j;
  }
  return i == doc_key.size() && j == record_key.size();
}

const Field* findField(std::string_view key, std::span<const Field> fields) {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields) {
    if (equalFold(key, f.key)) return &f;
  }
  return nullptr;
}

std::string typeError(const Value& v, const Field& f) {
  std::string text = "json: cannot unmarshal ";
  text += Value::KindName(v.kind());
  text += " into field ";
  text += f.key;
  text += f.kind == Field::Kind::kString ? " of type string" : " of type bool";
  return text;
}

// Stores v into the field; false when v is of the wrong kind (the field keeps its value).
bool assign(const Field& f, const Value& v) {
  if (f.kind == Field::Kind::kString && v.IsString()) {
    *static_cast<std::string*>(f.target) = v.AsString();
  } else if (f.kind == Field::Kind::kBool && v.IsBool()) {
    *static_cast<bool*>(f.target) = v.AsBool();
  } else {
    return false;
  }
  if (f.present != nullptr) *f.present = true;
  return true;
}

bool isMissing(const Field& f) {
  if (f.kind == Field::Kind::kString) return static_cast<std::string*>(f.target)->empty();
  return !*static_cast<bool*>(f.target);
}

}  // namespace

std::optional<std::string> Bind(std::string_view body, std::span<const Field> fields) {
  Result<Value> decoded = DecodeFirst(body);
  if (!decoded.ok()) return decoded.error().Message();
  const Value& doc = decoded.value();
  if (!doc.IsNull() && !doc.IsObject()) {
    return "json: cannot unmarshal " + std::string(Value::KindName(doc.kind())) +
           " into a request object";
  }
  if (doc.IsObject()) {
    // Like a streaming decoder, every member is applied and the first type error
    // is the one reported.
    std::optional<std::string> first_error;
    for (const Member& m : doc.AsObject()) {
      const Field* f = findField(m.key, fields);
      if (f == nullptr || m.value.IsNull()) continue;
      if (!assign(*f, m.value) && !first_error) first_error = typeError(m.value, *f);
    }
    if (first_error) return first_error;
  }
  std::string missing;
  for (const Field& f : fields) {
    if (!f.required || !isMissing(f)) continue;
    if (!missing.empty()) missing += '\n';
    missing += "Key: '";
    missing += f.name;
    missing += "' Error:Field validation for '";
    missing += f.name;
    missing += "' failed on the 'required' tag";
  }
  if (!missing.empty()) return missing;
  return std::nullopt;
}

}  // namespace tellovarix::json
