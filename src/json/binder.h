// Reads a request body into a request record: one JSON value, which must be an
// object (or null); keys are matched to the record's keys without regard to letter
// case, an exact match winning; unknown keys are ignored; the last duplicate wins;
// null leaves a field as it was. Then every required field must be non-empty.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tellovarix::json {

struct Field {
  std::string_view name;  // record field name, e.g. "Extension" (used in validation lines)
  std::string_view key;   // JSON key, e.g. "extension"; ASCII
  enum class Kind { kString, kBool } kind;
  bool required;
  void* target;             // std::string* for kString, bool* for kBool
  bool* present = nullptr;  // optional: set true when the key was given with a non-null value
};

// Decodes body into the fields; returns std::nullopt on success or the failure text:
// the reader's error text ("EOF", "unexpected EOF", "invalid character ..."), a type
// error ("json: cannot unmarshal number into field extension of type string"), or
// one "Key: 'X' Error:Field validation for 'X' failed on the 'required' tag" line per
// missing required field, joined by "\n".
std::optional<std::string> Bind(std::string_view body, std::span<const Field> fields);

}  // namespace tellovarix::json
