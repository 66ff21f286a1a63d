/*
 * Turns store records into JSON objects through a json::Writer, one overload per record type, with
 * keys in a fixed order. Helpers in the unnamed namespace handle the repeated shapes: RFC 3339
 * times, optional times written as null, and text columns that may hold a JSON object. Each
 * overload opens and closes exactly one object, so a caller can place it as an array element or as
 * a key's value.
 */
#include "api/records_json.h"

#include "json/value.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

using database::AuditLog;
using database::CallLog;
using database::CallStats;
using database::Extension;
using database::FormatRFC3339;
using database::kRFC3339Max;
using database::Time;
using database::Trunk;
using database::User;

// FormatRFC3339 fills buf and returns the length used, so the view covers only the written
// characters; kRFC3339Max sizes the buffer.
void time(json::Writer& w, std::string_view key, const Time& t) {
  char buf[kRFC3339Max];
  w.Key(key).String(std::string_view(buf, FormatRFC3339(t, buf)));
}

// An empty optional still writes its key, with null, so every object of a type has the same keys.
void optionalTime(json::Writer& w, std::string_view key, const std::optional<Time>& t) {
  w.Key(key);
  if (t) {
    char buf[kRFC3339Max];
    w.String(std::string_view(buf, FormatRFC3339(*t, buf)));
  } else {
    w.Null();
  }
}

// A column that the store fills with a JSON object is passed on as that object;
// anything else put there from outside goes out as plain text.
void jsonText(json::Writer& w, std::string_view key, const std::string& text) {
  w.Key(key);
  // Empty text becomes null. Text that parses to a JSON object is spliced in unchanged through
  // Raw. Anything else, such as "[1]" or "abc", is quoted as a string, so nothing except a parsed
  // object is inserted raw.
  if (text.empty()) {
    w.Null();
  } else if (auto v = json::Parse(text); v.ok() && v->IsObject()) {
    w.Raw(text);
  } else {
    w.String(text);
  }
}

}  // namespace

void WriteJSON(json::Writer& w, const User& u) {
  w.BeginObject();
  w.Key("id").Int(u.id);
  w.Key("username").String(u.username);
  w.Key("email").String(u.email);
  w.Key("full_name").String(u.full_name);
  w.Key("role").String(u.role);
  w.Key("is_active").Bool(u.is_active);
  time(w, "created_at", u.created_at);
  optionalTime(w, "last_login", u.last_login);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Extension& e, bool include_secret) {
  w.BeginObject();
  w.Key("id").Int(e.id);
  w.Key("extension").String(e.extension);
  w.Key("name").String(e.name);
  // Without the secret the key is still written, as "", so the object keeps the same shape.
  w.Key("secret").String(include_secret ? std::string_view(e.secret) : std::string_view());
  w.Key("context").String(e.context);
  w.Key("is_active").Bool(e.is_active);
  // An extension with no linked user writes user_id as null.
  w.Key("user_id");
  if (e.user_id) {
    w.Int(*e.user_id);
  } else {
    w.Null();
  }
  time(w, "created_at", e.created_at);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Trunk& t, bool include_secret) {
  w.BeginObject();
  w.Key("id").Int(t.id);
  w.Key("name").String(t.name);
  w.Key("host").String(t.host);
  w.Key("username").String(t.username);
  // Same rule as for extensions: the key stays, and the value is empty unless include_secret is
  // true.
  w.Key("secret").String(include_secret ? std::string_view(t.secret) : std::string_view());
  w.Key("context").String(t.context);
  w.Key("disabled").Bool(t.disabled);
  time(w, "created_at", t.created_at);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const CallLog& c) {
  w.BeginObject();
  w.Key("id").Int(c.id);
  w.Key("unique_id").String(c.unique_id);
  w.Key("caller_id").String(c.caller_id);
  w.Key("destination").String(c.destination);
  w.Key("duration").Int(c.duration);
  w.Key("disposition").String(c.disposition);
  time(w, "start_time", c.start_time);
  optionalTime(w, "end_time", c.end_time);
  time(w, "created_at", c.created_at);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const AuditLog& a) {
  w.BeginObject();
  w.Key("id").Int(a.id);
  // A null user_id or record_id means the row names no user id or no record.
  w.Key("user_id");
  if (a.user_id) {
    w.Int(*a.user_id);
  } else {
    w.Null();
  }
  w.Key("username").String(a.username);
  w.Key("action").String(a.action);
  w.Key("table_name").String(a.table_name);
  w.Key("record_id");
  if (a.record_id) {
    w.Int(*a.record_id);
  } else {
    w.Null();
  }
  jsonText(w, "old_values", a.old_values);
  jsonText(w, "new_values", a.new_values);
  w.Key("ip_address").String(a.ip_address);
  w.Key("user_agent").String(a.user_agent);
  time(w, "created_at", a.created_at);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const CallStats& s) {
  w.BeginObject();
  // Three integers, with keys in alphabetical order.
  w.Key("avg_duration").Int(s.avg_duration);
  w.Key("calls_today").Int(s.calls_today);
  w.Key("calls_total").Int(s.calls_total);
  w.EndObject();
}

}  // namespace tellovarix::api
