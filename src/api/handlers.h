// The API's handler factories. Each returns a closure that captures exactly what it
// uses: the store, the AMI link (nullptr when none is configured), the signing key,
// the clock or the start time. Handlers that reach the store, the AMI link or bcrypt
// block, and are registered to run on the worker pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/token.h"
#include "server/context.h"

namespace tellovarix {
namespace database {
class DB;
}
namespace asterisk {
class Link;
class LiveLink;
}  // namespace asterisk
namespace events {
class Hub;
}
}  // namespace tellovarix

namespace tellovarix::api {

// True when the link is configured and connected; an absent client counts as down.
bool LinkUp(const asterisk::Link* ami);

struct Accounts;

// auth.cpp
server::Handler HandleLogin(std::shared_ptr<Accounts> acc);
server::Handler HandleLogout(std::shared_ptr<Accounts> acc);
void HandleMe(server::Context& ctx);
server::Handler HandleChangePassword(std::shared_ptr<Accounts> acc);

// users.cpp
server::Handler HandleGetUsers(database::DB& db);
server::Handler HandleCreateUser(database::DB& db);
server::Handler HandleUpdateUser(std::shared_ptr<Accounts> acc);
server::Handler HandleDeleteUser(database::DB& db);

// audit_log.cpp
server::Handler HandleGetAuditLogs(database::DB& db);

// extensions.cpp
server::Handler HandleGetExtensions(database::DB& db);
server::Handler HandleCreateExtension(database::DB& db);
server::Handler HandleUpdateExtension(database::DB& db);
server::Handler HandleDeleteExtension(database::DB& db);
server::Handler HandleGetExtensionStatus(database::DB& db, asterisk::Link* ami,
                                         asterisk::LiveLink* live);

// live.cpp: Asterisk's live state; each answers 503 while the link is down.
server::Handler HandleGetExtensionsStatus(asterisk::LiveLink* live);
server::Handler HandleGetTrunksStatus(asterisk::LiveLink* live);
server::Handler HandleGetVoicemail(asterisk::LiveLink* live);
server::Handler HandleGetDialPlan(asterisk::LiveLink* live);

// events.cpp
server::Handler HandleEvents(events::Hub* hub);

// trunks.cpp
server::Handler HandleGetTrunks(database::DB& db);
server::Handler HandleCreateTrunk(database::DB& db);
server::Handler HandleUpdateTrunk(database::DB& db);
server::Handler HandleDeleteTrunk(database::DB& db);

// call_logs.cpp
server::Handler HandleGetCallLogs(database::DB& db);
server::Handler HandleGetCallStats(database::DB& db);
server::Handler HandleExportCallLogs(database::DB& db);
server::Handler HandleGetDailyCallStats(database::DB& db);
server::Handler HandleDeleteCallLog(database::DB& db);

// calls.cpp (with a store, placing and ending calls is written to the audit trail)
server::Handler HandleGetActiveCalls(asterisk::Link* ami);
server::Handler HandleOriginate(asterisk::Link* ami, database::DB* db = nullptr);
server::Handler HandleHangup(asterisk::Link* ami, database::DB* db = nullptr);

// system.cpp
server::Handler HandleSystemStats(database::DB& db, asterisk::Link* ami, Clock clock,
                                  std::chrono::steady_clock::time_point started);
server::Handler HandleHealthCheck(Clock clock);
void HandleGetVersion(server::Context& ctx);
server::Handler HandleAsteriskStatus(asterisk::Link* ami);

}  // namespace tellovarix::api
