// Registers the REST API under /api on the router.
#pragma once

#include <chrono>
#include <string>

#include "api/login_throttle.h"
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

struct Operations;  // api/operations.h

// The live parts: Asterisk's state for the console and the event hub; either may
// be nullptr (no AMI link configured, no live events).
struct LiveParts {
  asterisk::LiveLink* live = nullptr;
  events::Hub* hub = nullptr;
};

// What the route table is built with besides the store and the AMI link.
struct RouteOptions {
  std::string key;  // the signing key
  Clock clock = SystemClock();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  LoginThrottle::Limits throttle = {};
  // The file that held the initial admin password; deleted once that password is
  // changed. Empty: none.
  std::string initial_password_file = {};
};

// The API routes in their groups. From `config` the JWT secret is read, once, to
// settle the signing key, and the database path to find the initial password file.
// `ami` is nullptr when no AMI link is configured.
// REQUIRES: db and *ami outlive the router.
// `ops` holds the settings, backups and logs the system routes operate on; without
// it those routes answer 503.
void SetupRoutes(server::Router& router, database::DB& db, const config::Config& config,
                 asterisk::Link* ami, LiveParts live = {}, const Operations* ops = nullptr);

// The same with everything given (tests control time and limits).
void SetupRoutes(server::Router& router, database::DB& db, asterisk::Link* ami,
                 RouteOptions options, LiveParts live = {}, const Operations* ops = nullptr);

}  // namespace tellovarix::api
