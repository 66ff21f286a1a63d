// The store's records, one per table row. Fields are in the columns' order (the API
// writes them in this order too). An optional field is absent exactly when its column
// is NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/time.h"

namespace tellovarix::database {

struct User {
  std::int64_t id = 0;
  std::string username;
  std::string email;
  std::string password_hash;  // bcrypt text; never leaves the process
  std::string full_name;
  std::string role;
  bool is_active = false;
  Time created_at;
  std::optional<Time> last_login;
};

struct Extension {
  std::int64_t id = 0;
  std::string extension;  // the dialable number, compared as text
  std::string name;
  std::string secret;
  std::string context;
  bool is_active = false;
  std::optional<std::int64_t> user_id;
  Time created_at;
};

struct Trunk {
  std::int64_t id = 0;
  std::string name;
  std::string host;
  std::string username;
  std::string secret;
  std::string context;
  bool disabled = false;
  Time created_at;
};

struct CallLog {
  std::int64_t id = 0;
  std::string unique_id;  // column `uniqueid`
  std::string caller_id;
  std::string destination;
  std::int64_t duration = 0;
  std::string disposition;
  Time start_time;
  std::optional<Time> end_time;
  Time created_at;
};

// One row of audit_logs. `username` is the acting user's name as it was when the row
// was written, so the row stays readable after that user is deleted.
struct AuditLog {
  std::int64_t id = 0;
  std::optional<std::int64_t> user_id;
  std::string username;
  std::string action;
  std::string table_name;
  std::optional<std::int64_t> record_id;
  std::string old_values;  // JSON text, empty when none
  std::string new_values;  // JSON text, empty when none
  std::string ip_address;
  std::string user_agent;
  Time created_at;
};

struct CallStats {
  std::int64_t avg_duration = 0;
  std::int64_t calls_today = 0;
  std::int64_t calls_total = 0;
};

}  // namespace tellovarix::database
