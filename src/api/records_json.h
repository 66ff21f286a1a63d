// The wire forms of the store's records: which fields leave the process and in
// what order. Keys follow the records' field order; an absent optional is null.
#pragma once

#include "database/records.h"

namespace tellovarix::json {
class Writer;
}

namespace tellovarix::api {

// Each writes one JSON object; times as RFC 3339 text.
void WriteJSON(json::Writer& w, const database::User& user);  // password_hash is never written
// With include_secret false the secret is written as an empty text.
void WriteJSON(json::Writer& w, const database::Extension& ext, bool include_secret = true);
void WriteJSON(json::Writer& w, const database::Trunk& trunk, bool include_secret = true);
void WriteJSON(json::Writer& w, const database::CallLog& log);
// old_values and new_values are written as JSON when they hold a JSON object
// (what the store writes), as text otherwise, and null when empty.
void WriteJSON(json::Writer& w, const database::AuditLog& log);
// {"avg_duration":…,"calls_today":…,"calls_total":…}
void WriteJSON(json::Writer& w, const database::CallStats& stats);

}  // namespace tellovarix::api
