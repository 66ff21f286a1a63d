// Seeding the administrator account on start.
#pragma once

#include <string>

#include "common/error.h"
#include "database/pool.h"

namespace tellovarix::database::internal {

struct AdminSeed {
  std::string database_path;
  std::string password;  // empty: draw a random one and write it beside the database
};

// Makes sure an active user "admin" exists. When it must be created, the lookup
// and the insert run in one BEGIN IMMEDIATE transaction, so two processes
// starting on a new file cannot both insert. An existing admin is never touched.
Status createDefaultAdmin(Pool& pool, const AdminSeed& seed);

}  // namespace tellovarix::database::internal
