// The API's handler factories. Each returns a closure that captures exactly what it
// uses: the store, the AMI link (nullptr when none is configured), the signing key,
// the clock or the start time. Handlers that reach the store, the AMI link or bcrypt
// block, and are registered to run on the worker pool.
#pragma once

#include <chrono>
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

// auth.cpp
server::Handler HandleLogin(database::DB& db, std::string key, Clock clock);
void HandleLogout(server::Context& ctx);
void HandleMe(server::Context& ctx);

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
server::Handler HandleDeleteCallLog(database::DB& db);

// calls.cpp
server::Handler HandleGetActiveCalls(asterisk::Link* ami);
server::Handler HandleOriginate(asterisk::Link* ami);
server::Handler HandleHangup(asterisk::Link* ami);

// system.cpp
server::Handler HandleSystemStats(database::DB& db, asterisk::Link* ami, Clock clock,
                                  std::chrono::steady_clock::time_point started);
server::Handler HandleHealthCheck(Clock clock);
void HandleGetVersion(server::Context& ctx);
server::Handler HandleAsteriskStatus(asterisk::Link* ami);

}  // namespace tellovarix::api
