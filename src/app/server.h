// The assembled server: configuration, data store, AMI link and router, owned for the
// life of the process and started once by the entry point.
#pragma once

#include <memory>

#include "common/error.h"

namespace tellovarix {
class IPNetworks;
namespace config {
struct Config;
}
namespace database {
class DB;
}
namespace asterisk {
class AMIClient;
class LiveLink;
}  // namespace asterisk
namespace events {
class Hub;
}
namespace settings {
class Settings;
}
namespace backup {
class Backups;
class Scheduler;
}  // namespace backup
namespace api {
struct Operations;
}
}  // namespace tellovarix

namespace tellovarix::server {
class Router;
}

namespace tellovarix::app {

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs the whole start sequence and then serves; returns only with the error
  // of the step that failed or ended serving.
  Status Start();

 private:
  void setupRouter();
  Status startHTTPS();

  std::unique_ptr<server::Router> router_;
  std::unique_ptr<config::Config> config_;
  std::unique_ptr<database::DB> db_;
  std::unique_ptr<events::Hub> hub_;  // fed by the AMI reader; declared first, destroyed last
  std::unique_ptr<asterisk::AMIClient> ami_;  // absent when no AMI password is configured
  std::unique_ptr<asterisk::LiveLink> live_;  // over ami_; absent with it
  std::unique_ptr<IPNetworks> trusted_proxies_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<backup::Backups> backups_;
  std::unique_ptr<api::Operations> operations_;
  std::unique_ptr<backup::Scheduler> scheduler_;  // stopped first: it uses the store and backups
};

// An empty server, filled by Start.
std::unique_ptr<Server> New();

}  // namespace tellovarix::app
