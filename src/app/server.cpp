/*
 * Builds every part of the server in a fixed order and then serves HTTPS until serving ends. Start
 * loads the configuration, opens the store, and creates the event hub. When an AMI host and
 * password are set, it also creates the AMI client and the live link over it. Settings, backups,
 * operations and the backup scheduler all borrow the store. setupRouter then wires the middleware,
 * assets, API routes, the hub's statistics source and /health, and startHTTPS blocks while
 * serving. A failing step returns its wrapped error and leaves later members null, which the
 * destructor tolerates.
 */
#include "app/server.h"

#include "api/handlers.h"
#include "api/operations.h"
#include "api/routes.h"
#include "app/security_headers.h"
#include "asterisk/ami.h"
#include "asterisk/live.h"
#include "backup/backups.h"
#include "backup/scheduler.h"
#include "common/ip_networks.h"
#include "common/log.h"
#include "common/log_ring.h"
#include "common/version.h"
#include "config/config.h"
#include "database/db.h"
#include "events/hub.h"
#include "server/assets.h"
#include "server/listener.h"
#include "server/middleware.h"
#include "server/router.h"
#include "settings/settings.h"

namespace tellovarix::app {
namespace {

using server::Context;
using server::Router;

// The environment configuration as the settings view shows it: secrets only as
// whether they are set.
std::vector<std::pair<std::string, std::string>> environmentShown(const config::Config& c) {
  // Any non-empty secret shows as "set" and an empty one as "not set", so the values themselves
  // never reach the settings view.
  auto secret = [](const std::string& v) { return std::string(v.empty() ? "not set" : "set"); };
  return {
      {"ADMIN_PASSWORD", secret(c.admin_password)},
      {"ASTERISK_HOST", c.asterisk_host},
      {"ASTERISK_LOG_DIR", c.asterisk_log_dir},
      {"ASTERISK_PASS", secret(c.asterisk_pass)},
      {"ASTERISK_PORT", c.asterisk_port},
      {"ASTERISK_USER", c.asterisk_user},
      {"BACKUP_DIR", c.backup_dir},
      {"DB_PATH", c.database_path},
      {"JWT_SECRET", secret(c.jwt_secret)},
      {"LOG_LEVEL", c.log_level},
      {"PORT", c.port},
      {"RECORDINGS_DIR", c.recordings_dir},
      {"SSL_CERT", c.ssl_cert},
      {"SSL_KEY", c.ssl_key},
      {"TRUSTED_PROXIES", c.trusted_proxies},
  };
}

// Unknown API paths answer in the API's own form, never with the console page.
void answerUnknownAPIPath(Context& ctx) {
  // Paths outside /api/ are left alone here.
  if (ctx.Path().starts_with("/api/")) {
    ctx.AbortWithJSON(404, R"({"error":"API endpoint not found"})");
  }
}

}  // namespace

Server::Server() = default;
// The hub's statistics poller reads the store and the AMI link: it stops before
// either goes away.
Server::~Server() {
  // Both may be null when Start failed early, hence the checks.
  if (scheduler_) scheduler_->Stop();
  if (hub_) hub_->Stop();
}

std::unique_ptr<Server> New() { return std::make_unique<Server>(); }

Status Server::Start() {
  log::Line("🔧 Initializing Tellovarix server...");

  Result<config::Config> cfg = config::Load();
  // Nothing else exists yet, so an early return leaves every other member null.
  if (!cfg.ok()) return Error::Wrap("failed to load config", cfg.error());
  config_ = std::make_unique<config::Config>(std::move(cfg).value());
  // Load checked the list already.
  trusted_proxies_ =
      std::make_unique<IPNetworks>(std::move(IPNetworks::Parse(config_->trusted_proxies)).value());

  Result<std::unique_ptr<database::DB>> db =
      database::Open(config_->database_path, config_->admin_password);
  // This returns before the hub or AMI client are made.
  if (!db.ok()) return Error::Wrap("failed to initialize database", db.error());
  db_ = std::move(db).value();

  // The hub is created before the AMI client, so the event handler registered below captures a
  // pointer that already exists.
  hub_ = std::make_unique<events::Hub>();
  // Without both a host and a password, ami_ and live_ stay null, and the routes and statistics
  // receive null for the link.
  if (!config_->asterisk_host.empty() && !config_->asterisk_pass.empty()) {
    log::Line("🔌 Connecting to Asterisk AMI...");
    ami_ = asterisk::NewAMIClient(config_->asterisk_host, config_->asterisk_port,
                                  config_->asterisk_user, config_->asterisk_pass);
    // On the reader thread: the hub only queues, so the reader never waits on a client.
    ami_->OnEvent("*", [hub = hub_.get()](const asterisk::Event& e) { hub->OnAMIEvent(e); });
    // These lambdas hold a raw pointer to ami_. live_ is declared after ami_, so it is destroyed
    // first and never outlives the client.
    live_ = asterisk::NewLiveLink(
        [ami = ami_.get()](asterisk::Action a) { return ami->SendListAction(std::move(a)); },
        [ami = ami_.get()] { return ami->IsConnected(); });
    // A failed first connect is only logged, and startup goes on; the supervisor started below
    // retries.
    if (Status s = ami_->Connect(); !s.ok()) {
      log::Line("⚠️  Failed to connect to AMI: " + s.error().Message());
    } else {
      log::Line("✅ Connected to Asterisk AMI");
    }
    // One Asterisk restart must not leave the exchange unmanaged until someone
    // restarts us: the supervisor brings the link back whenever it is down.
    ami_->KeepConnected();
  }

  // Settings and backups keep a reference to *db_, which is declared earlier and so outlives them.
  settings_ = std::make_unique<settings::Settings>(*db_);
  backups_ = std::make_unique<backup::Backups>(
      *db_, backup::Options{.folder = config_->backup_dir,
                            .recordings_dir = config_->recordings_dir,
                            .version = std::string(kVersion),
                            .logs = [] {
                              // Each stream's recent lines are joined with a newline after each.
                              // For example, lines "a" and "b" become "a\nb\n", stored under its
                              // file name.
                              std::vector<std::pair<std::string, std::string>> out;
                              for (auto [name, stream] :
                                   {std::pair{"application.log", log::Stream::kApplication},
                                    std::pair{"error.log", log::Stream::kError},
                                    std::pair{"system.log", log::Stream::kSystem}}) {
                                std::string text;
                                for (const auto& line : log::Recent(stream, log::kRingLines)) {
                                  text.append(line).append("\n");
                                }
                                out.emplace_back(name, std::move(text));
                              }
                              return out;
                            }});
  // The environment table is computed once here; later configuration changes would not show.
  operations_ = std::make_unique<api::Operations>(
      api::Operations{.db = db_.get(),
                      .settings = settings_.get(),
                      .backups = backups_.get(),
                      .asterisk_log_dir = config_->asterisk_log_dir,
                      .environment = environmentShown(*config_)});
  // Started only after settings and backups exist; it is stopped first in the destructor.
  scheduler_ = std::make_unique<backup::Scheduler>(*db_, *settings_, *backups_);
  scheduler_->Start();

  setupRouter();
  // Serving blocks here, so Start returns only when serving ends or fails.
  return startHTTPS();
}

void Server::setupRouter() {
  router_ = std::make_unique<Router>();
  router_->Use(server::RequestLogger());
  router_->Use(SecurityHeaders());
  router_->Use(server::Recovery());
  server::SetupStaticAssets(*router_, {answerUnknownAPIPath});
  // ami_.get() is null when no AMI link was configured.
  api::SetupRoutes(*router_, *db_, *config_, ami_.get(), {live_.get(), hub_.get()},
                   operations_.get());
  // The statistics stream as GET /api/system/stats answers them, from the same handler.
  hub_->SetStatsSource([stats = api::HandleSystemStats(
                            *db_, ami_.get(), api::SystemClock(),
                            std::chrono::steady_clock::now())]() -> std::optional<std::string> {
    // The handler runs against an empty request, and its body is taken as the statistics text.
    server::Request request;
    server::Response response;
    server::Context ctx(request, response);
    stats(ctx);
    // A non-200 answer yields no text instead of an error body.
    if (response.status != 200) return std::nullopt;
    return std::move(response.body);
  });
  // Started only after its statistics source is set.
  hub_->Start();
  // Answered on the I/O thread from a text made once: the cheapest route there is.
  const std::string health =
      R"({"arch":"zo","status":"healthy","version":")" + std::string(kVersion) + R"("})";
  // With a version of 1.2, the body ends with "version":"1.2"}.
  router_->GET("/health", {[health](Context& ctx) { ctx.JSON(200, health); }});
}

Status Server::startHTTPS() {
  log::Line("🚀 Tellovarix v" + std::string(kVersion) +
            " running on https://localhost:" + config_->port);
  log::Line("🎨 Serving beautiful Liquid Glass UI with fap icons");
  // The empty braces pass default serving options; the trusted proxy list decides which forwarded
  // client addresses are believed.
  return server::ServeHTTPS(config_->port, config_->ssl_cert, config_->ssl_key, *router_, {},
                            trusted_proxies_.get());
}

}  // namespace tellovarix::app
