/*
 * Each Set records a column only when the caller's optional holds a value, and SetNull records an
 * explicit NULL. Run turns the recorded list into one UPDATE whose placeholders are bound in the
 * same order.
 */
#include "database/update.h"

namespace tellovarix::database::internal {

Update& Update::Set(const char* column, const std::optional<std::string>& value) {
  if (value) fields_.push_back({column, *value, false});
  return *this;
}

Update& Update::Set(const char* column, const std::optional<bool>& value) {
  if (value) fields_.push_back({column, std::nullopt, *value});
  return *this;
}

Update& Update::SetNull(const char* column) {
  fields_.push_back({column, std::nullopt, false, true});
  return *this;
}

Result<bool> Update::Run(Connection& conn, std::int64_t id) {
  std::string sql = std::string("UPDATE ") + table_ + " SET ";
  // Every column is followed by ", " because updated_at always comes last, so the SQL stays valid
  // even when no field was set.
  for (const Field& f : fields_) sql += std::string(f.column) + " = ?, ";
  sql += "updated_at = CURRENT_TIMESTAMP WHERE id = ?";

  auto st = conn.Prepare(sql);
  if (!st.ok()) return st.error();
  int index = 1;
  for (const Field& f : fields_) {
    // null is tested first; a text field has text set, and a bool field has text empty and uses
    // flag.
    if (f.null) {
      st->BindNull(index++);
    } else if (f.text) {
      st->BindText(index++, *f.text);
    } else {
      st->BindBool(index++, f.flag);
    }
  }
  // index is now fields_.size() + 1: with two fields, placeholders 1 and 2 hold values and 3 holds
  // the id.
  st->BindInt(index, id);
  if (auto s = st->Run(); !s) return s.error();
  return conn.Changes() > 0;
}

}  // namespace tellovarix::database::internal
