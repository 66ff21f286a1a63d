// The database schema: five tables and four indexes, run as one batch on every
// start. Every statement is "IF NOT EXISTS", so a second run changes nothing and
// an existing table is never altered.
#pragma once

namespace tellovarix::database::internal {

extern const char* const kSchema;

}  // namespace tellovarix::database::internal
