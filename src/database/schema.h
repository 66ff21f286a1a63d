// The database schema: seven tables and four indexes, run as one batch on every
// start. Every statement is "IF NOT EXISTS", so a second run changes nothing.
// The one later addition to an existing table (audit_logs.username) is made by
// its own statement, only when the column is missing.
#pragma once

namespace tellovarix::database::internal {

extern const char* const kSchema;
extern const char* const kAuditUsernameColumn;
// The per-day call counters and the triggers that keep them; one transaction.
extern const char* const kCallLogDays;

}  // namespace tellovarix::database::internal
