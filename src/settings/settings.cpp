/*
 * Describes each changeable setting in one table and checks proposed values against it, turning
 * each accepted value into one canonical text. Validate picks its rules by the spec's type, and a
 * text spec may add a per-key check function such as the codec, context and log-file checks here.
 * All and Text read the store and run each stored value through Validate again, falling back to
 * the spec's default when the row is missing or refused. Put writes straight to the store, so
 * callers validate first.
 */
#include "settings/settings.h"

#include <charconv>
#include <cmath>
#include <map>

#include "database/db.h"

namespace tellovarix::settings {
namespace {

// Codecs Asterisk's PJSIP endpoints accept by these names.
constexpr std::string_view kCodecNames[] = {"ulaw", "alaw",  "gsm",  "g722", "g726",  "g729",
                                            "opus", "speex", "ilbc", "slin", "lpc10", "h264",
                                            "h263", "vp8",   "vp9",  "t140"};

// Walks the comma-separated list one name at a time. Each name must match an entry exactly, case
// and spaces included, so "ulaw, alaw" fails on " alaw". A leading, doubled or trailing comma
// yields an empty name, which is refused as unknown. Duplicate names are accepted. The count is
// tested only after a name is known, so it is the 17th known name that fails.
std::string checkCodecs(std::string_view v) {
  if (v.empty()) return "must name at least one codec";
  std::size_t count = 0;
  while (true) {
    const std::size_t comma = v.find(',');
    const std::string_view name = v.substr(0, comma);
    bool known = false;
    for (auto k : kCodecNames) known = known || k == name;
    if (!known) {
      std::string list;
      for (auto k : kCodecNames) list += (list.empty() ? "" : ", ") + std::string(k);
      return "has an unknown codec \"" + std::string(name) + "\" (known: " + list + ")";
    }
    if (++count > 16) return "may name at most 16 codecs";
    if (comma == std::string_view::npos) return {};
    v.remove_prefix(comma + 1);
  }
}

// Asterisk's dial-plan context names: letters, digits, '-', '_'.
std::string checkContext(std::string_view v) {
  // Characters are tested as ASCII ranges, so a space, a dot or any non-ASCII byte is refused.
  if (v.empty() || v.size() > 50) return "must be 1 to 50 characters";
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return "may hold only letters, digits, '-' and '_'";
  }
  return {};
}

// A file name inside the configured Asterisk log folder, never a path: the log
// viewer must not become a way to read any file the server can read.
std::string checkLogFile(std::string_view v) {
  if (v.empty() || v.size() > 100) return "must be 1 to 100 characters";
  // Dots alone pass the character loop below, so "." and ".." are refused here. '/' and '\\' never
  // pass, so no accepted value has a folder part.
  if (v == "." || v == "..") return "must be a file name";
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) {
      return "must be a file name in the Asterisk log folder (letters, digits, '.', '-', '_')";
    }
  }
  return {};
}

// Entries fill Spec fields by position: key, type, description, fallback, min, max, check. Text
// entries leave min and max at 0, which Validate ignores for text. Fallbacks reach callers without
// passing through Validate, so each must satisfy its own spec.
const std::vector<Spec> kKnown = {
    {kCodecs, Type::kText, "Codecs offered to phones, in order of preference (comma-separated)",
     "ulaw,alaw", 0, 0, checkCodecs},
    {kQualifyFrequency, Type::kNumber,
     "Seconds between reachability checks of each phone (0 turns them off)", "60", 0, 3600},
    {kDefaultContext, Type::kText, "Dial-plan context for extensions and trunks that name none",
     "default", 0, 0, checkContext},
    {kRetentionDays, Type::kNumber,
     "Days call records are kept; older ones are deleted daily (0 keeps all)", "0", 0, 36500},
    {kBackupIntervalHours, Type::kNumber, "Hours between scheduled backups (0 turns them off)", "0",
     0, 8760},
    {kBackupRetentionCount, Type::kNumber,
     "Backups kept when scheduled backups run; older ones are deleted", "7", 1, 1000},
    {kAsteriskLogFile, Type::kText, "Asterisk's log file, a name inside the Asterisk log folder",
     "messages", 0, 0, checkLogFile},
};

// For kQualifyFrequency this gives "provisioning.qualify_frequency must be a whole number from 0
// to 3600".
std::string rangeText(const Spec& s) {
  return std::string(s.key) + " must be a whole number from " + std::to_string(s.min) + " to " +
         std::to_string(s.max);
}

}  // namespace

// kText, and any value outside the three enumerators, both reach the return after the switch and
// read "text".
std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kBoolean:
      return "boolean";
    case Type::kNumber:
      return "number";
    case Type::kText:
      break;
  }
  return "text";
}

const std::vector<Spec>& Known() { return kKnown; }

// Linear scan. The pointer it returns points into a const namespace-scope vector, so it stays
// valid for the whole program.
const Spec* Find(std::string_view key) {
  for (const Spec& s : kKnown) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

Result<std::string> Validate(const Spec& spec, const Proposed& value) {
  switch (spec.type) {
    case Type::kBoolean:
      // Only a JSON boolean or the exact texts "true" and "false" are accepted; 1, "True" and
      // "yes" are refused.
      if (const bool* b = std::get_if<bool>(&value)) return std::string(*b ? "true" : "false");
      if (const auto* t = std::get_if<std::string>(&value); t && (*t == "true" || *t == "false")) {
        return *t;
      }
      return Error(std::string(spec.key) + " must be true or false");
    case Type::kNumber: {
      std::int64_t n = 0;
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        n = *i;
      } else if (const auto* d = std::get_if<double>(&value)) {
        // The double must be whole and no larger than 1e15 in magnitude before the cast, so the
        // conversion cannot overflow. 3.0 gives "3"; 2.5 and NaN give the range message.
        if (!std::isfinite(*d) || *d != std::floor(*d) || std::fabs(*d) > 1e15) {
          return Error(rangeText(spec));
        }
        n = static_cast<std::int64_t>(*d);
      } else if (const auto* t = std::get_if<std::string>(&value)) {
        // from_chars takes no leading '+' or space and must consume the whole text. "007" becomes
        // "7", while "12a" and " 5" are refused.
        auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), n);
        if (t->empty() || ec != std::errc() || end != t->data() + t->size()) {
          return Error(rangeText(spec));
        }
      } else {
        return Error(rangeText(spec));
      }
      if (n < spec.min || n > spec.max) return Error(rangeText(spec));
      return std::to_string(n);
    }
    case Type::kText: {
      const auto* t = std::get_if<std::string>(&value);
      // A number or boolean sent for a text key is refused, not converted.
      if (t == nullptr) return Error(std::string(spec.key) + " must be text");
      if (t->size() > 255) return Error(std::string(spec.key) + " must be at most 255 bytes");
      if (spec.check != nullptr) {
        if (std::string why = spec.check(*t); !why.empty()) {
          return Error(std::string(spec.key) + " " + why);
        }
      }
      return *t;
    }
  }
  return Error(std::string(spec.key) + " cannot be set");
}

Result<std::vector<std::pair<const Spec*, std::string>>> Settings::All() {
  auto stored = db_.GetSettings();
  if (!stored.ok()) return stored.error();
  // std::less<> lets find() take the spec's string_view key without building a std::string.
  std::map<std::string, std::string, std::less<>> by_key(stored->begin(), stored->end());
  std::vector<std::pair<const Spec*, std::string>> out;
  for (const Spec& s : kKnown) {
    auto it = by_key.find(s.key);
    // A value written behind the server's back that it would refuse shows as unset.
    const bool usable = it != by_key.end() && Validate(s, Proposed(it->second)).ok();
    out.emplace_back(&s, usable ? it->second : std::string(s.fallback));
  }
  return out;
}

std::string Settings::Text(std::string_view key) {
  const Spec* spec = Find(key);
  // An unknown key gives an empty text, which Number turns into 0.
  if (spec == nullptr) return {};
  auto stored = db_.GetSetting(key);
  if (stored.ok() && *stored) {
    // A value written behind the server's back that it would refuse counts as unset.
    if (Validate(*spec, Proposed(**stored)).ok()) {
      return **stored;
    }
  }
  return std::string(spec->fallback);
}

std::int64_t Settings::Number(std::string_view key) {
  std::int64_t n = 0;
  const std::string text = Text(key);
  // The parse result is ignored. For a text key n stays 0; a number key's text is canonical
  // decimal, from Validate or from its fallback.
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

Status Settings::Put(const std::vector<std::pair<std::string, std::string>>& values,
                     const database::Actor* actor) {
  // Keys and values go to the store unchanged; nothing here matches them against kKnown.
  return db_.PutSettings(values, actor);
}

}  // namespace tellovarix::settings
