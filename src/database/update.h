// UPDATE statements that set only the fields a caller gave. The statement text is
// assembled from fixed column names, never from input; values are bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "database/connection.h"

namespace tellovarix::database::internal {

class Update {
 public:
  explicit Update(const char* table) : table_(table) {}

  Update& Set(const char* column, const std::optional<std::string>& value);
  Update& Set(const char* column, const std::optional<bool>& value);
  Update& SetNull(const char* column);

  // Runs "UPDATE table SET …, updated_at = CURRENT_TIMESTAMP WHERE id = ?";
  // true when a row had the id.
  Result<bool> Run(Connection& conn, std::int64_t id);

 private:
  struct Field {
    const char* column;
    std::optional<std::string> text;
    bool flag = false;
    bool null = false;
  };

  const char* table_;
  std::vector<Field> fields_;
};

}  // namespace tellovarix::database::internal
