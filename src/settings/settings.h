// The server's settings: which keys exist, their type, range and meaning (a
// table in this module), and their values (the store's `settings` table; a key
// without a row has its default). Values are kept as text in one canonical
// form: numbers as decimal, booleans as "true"/"false", JSON as compact text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"

namespace tellovarix::database {
class DB;
struct Actor;
}  // namespace tellovarix::database

namespace tellovarix::settings {

// The form the console draws each type with.
enum class Type { kBoolean, kNumber, kText };

std::string_view TypeName(Type type);  // "boolean", "number", "text"

struct Spec {
  std::string_view key;
  Type type;
  std::string_view description;
  std::string_view fallback;  // the value while the store has none
  std::int64_t min = 0;       // numbers: the allowed range, inclusive
  std::int64_t max = 0;
  // Texts: the check beyond the type; nullptr accepts any text up to 255 bytes.
  // Returns the reason a value is refused, or an empty text.
  std::string (*check)(std::string_view value) = nullptr;
};

// Every key that can be changed, in the order they are shown.
const std::vector<Spec>& Known();
// The spec of `key`, or nullptr.
const Spec* Find(std::string_view key);

// A proposed value as the request carried it.
using Proposed = std::variant<bool, std::int64_t, double, std::string, std::monostate>;

// The canonical text of a proposed value, or the 400 text naming the key and
// what it takes ("backup.retention_count must be a whole number from 1 to 1000").
// Numbers may come as JSON numbers or as decimal text (form fields send text).
Result<std::string> Validate(const Spec& spec, const Proposed& value);

// Keys under which the well-known settings are found.
inline constexpr std::string_view kCodecs = "provisioning.codecs";
inline constexpr std::string_view kQualifyFrequency = "provisioning.qualify_frequency";
inline constexpr std::string_view kDefaultContext = "provisioning.default_context";
inline constexpr std::string_view kRetentionDays = "call_records.retention_days";
inline constexpr std::string_view kBackupIntervalHours = "backup.interval_hours";
inline constexpr std::string_view kBackupRetentionCount = "backup.retention_count";
inline constexpr std::string_view kAsteriskLogFile = "asterisk.log_file";

// Reads and writes values through the store.
class Settings {
 public:
  explicit Settings(database::DB& db) : db_(db) {}

  // Every known key with its current value, in Known() order.
  Result<std::vector<std::pair<const Spec*, std::string>>> All();
  // The value of a known key (its default when unset or when the store fails).
  std::string Text(std::string_view key);
  std::int64_t Number(std::string_view key);
  // Writes canonical values (from Validate) in one transaction: all or none,
  // with the actor's audit row.
  Status Put(const std::vector<std::pair<std::string, std::string>>& values,
             const database::Actor* actor = nullptr);

 private:
  database::DB& db_;
};

}  // namespace tellovarix::settings
