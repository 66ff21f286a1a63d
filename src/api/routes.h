// Registers the REST API under /api on the router.
#pragma once

#include <chrono>

#include "api/token.h"

namespace tellovarix {
namespace server {
class Router;
}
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
namespace config {
struct Config;
}
}  // namespace tellovarix

namespace tellovarix::api {

// The 22 API routes in their groups. Only the configured JWT secret is read from
// `config`, once, to settle the signing key. `ami` is nullptr when no AMI link is
// configured. REQUIRES: db and *ami outlive the router.
// The live parts: Asterisk's state for the console and the event hub; either may
// be nullptr (no AMI link configured, no live events).
struct LiveParts {
  asterisk::LiveLink* live = nullptr;
  events::Hub* hub = nullptr;
};

void SetupRoutes(server::Router& router, database::DB& db, const config::Config& config,
                 asterisk::Link* ami, LiveParts live = {});

// The same with the signing key, clock and start time given (tests control time).
void SetupRoutes(server::Router& router, database::DB& db, std::string key, asterisk::Link* ami,
                 Clock clock, std::chrono::steady_clock::time_point started, LiveParts live = {});

}  // namespace tellovarix::api
