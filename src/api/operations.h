// What the routes for operating the server's data use: settings, backups, the
// log ring and Asterisk's log folder, and the environment configuration shown
// read-only. Made by the assembly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/context.h"

namespace tellovarix {
namespace database {
class DB;
}
namespace settings {
class Settings;
}
namespace backup {
class Backups;
}
}  // namespace tellovarix

namespace tellovarix::api {

struct Operations {
  database::DB* db = nullptr;  // for the audit rows of backups and restores
  settings::Settings* settings = nullptr;
  backup::Backups* backups = nullptr;
  std::string asterisk_log_dir;  // the Asterisk log setting names a file in here
  // Environment variables as shown: name → value, secrets already as "set" or "not set".
  std::vector<std::pair<std::string, std::string>> environment;
};

// Settings: read by either role, changed by administrators (each change audited).
server::Handler HandleGetSettings(const Operations& ops);
server::Handler HandlePutSettings(const Operations& ops);
// The last lines of a log, as JSON or as a text file.
server::Handler HandleGetLogs(const Operations& ops);
server::Handler HandleDownloadLogs(const Operations& ops);
// Backups: the list for either role; taking, downloading (it holds every
// secret of the store), deleting and restoring for administrators.
server::Handler HandleCreateBackup(const Operations& ops);
server::Handler HandleListBackups(const Operations& ops);
server::Handler HandleDownloadBackup(const Operations& ops);
server::Handler HandleDeleteBackup(const Operations& ops);
server::Handler HandleRestoreBackup(const Operations& ops);

}  // namespace tellovarix::api
