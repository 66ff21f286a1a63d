#include "api/routes.h"

#include <memory>

#include "api/access.h"
#include "api/accounts.h"
#include "api/handlers.h"
#include "api/openapi.h"
#include "api/operations.h"
#include "api/token_guard.h"
#include "config/config.h"
#include "database/db.h"
#include "server/router.h"

namespace tellovarix::api {

using server::Offload;

void SetupRoutes(server::Router& router, database::DB& db, const config::Config& config,
                 asterisk::Link* ami, LiveParts live, const Operations* ops) {
  SetupRoutes(router, db, ami,
              {.key = SigningKey(config.jwt_secret),
               .initial_password_file = database::InitialPasswordPath(config.database_path)},
              live, ops);
}

void SetupRoutes(server::Router& router, database::DB& db, asterisk::Link* ami,
                 RouteOptions options, LiveParts live, const Operations* ops) {
  static const Operations kNone{};
  const Operations& op = ops != nullptr ? *ops : kNone;
  const std::string& key = options.key;
  const Clock& clock = options.clock;
  auto accounts =
      std::make_shared<Accounts>(db, key, clock, options.throttle, options.initial_password_file);
  // Every guard checks the token and where its user stands now.
  auto guard = [&] { return AuthenticateToken(key, clock, &db); };
  // Changes, and what only administrators may read, pass this after the guard.
  auto admin = RequireAdmin;
  // Store, AMI and bcrypt calls block, so those routes run on the pool of what they
  // wait for (a route that needs the store and Asterisk counts as Asterisk-bound);
  // answers built from the token or constants stay on the I/O thread.
  constexpr Offload kWorker = Offload::kStore;
  constexpr Offload kAsterisk = Offload::kAsterisk;
  constexpr Offload kBcrypt = Offload::kBcrypt;
  constexpr Offload kInline = Offload::kInline;

  auto& api = router.Group("/api");
  api.GET("/openapi.json", {HandleOpenAPI}, kInline);

  auto& auth = api.Group("/auth");
  auth.POST("/login", {HandleLogin(accounts)}, kBcrypt);
  auth.POST("/logout", {HandleLogout(accounts)}, kWorker);
  auth.GET("/me", {guard(), HandleMe}, kInline);
  auth.PUT("/password", {guard(), HandleChangePassword(accounts)}, kBcrypt);

  auto& system = api.Group("/system", {guard()});
  system.GET("/stats", {HandleSystemStats(db, ami, clock, options.started)}, kAsterisk);
  system.GET("/health", {HandleHealthCheck(clock)}, kInline);
  system.GET("/version", {HandleGetVersion}, kInline);
  system.GET("/asterisk/status", {HandleAsteriskStatus(ami)}, kAsterisk);
  system.GET("/settings", {HandleGetSettings(op)}, kWorker);
  system.PUT("/settings", {admin(), HandlePutSettings(op)}, kWorker);
  // Logs name addresses and accounts, and backups hold every secret of the
  // store: administrators only, except the list of backups.
  system.GET("/logs", {admin(), HandleGetLogs(op)}, kWorker);
  system.GET("/logs/download", {admin(), HandleDownloadLogs(op)}, kWorker);
  system.POST("/backup", {admin(), HandleCreateBackup(op)}, kWorker);
  system.GET("/backups", {HandleListBackups(op)}, kWorker);
  system.GET("/backups/:name/download", {admin(), HandleDownloadBackup(op)}, kWorker);
  system.DELETE("/backups/:name", {admin(), HandleDeleteBackup(op)}, kWorker);
  system.POST("/backups/:name/restore", {admin(), HandleRestoreBackup(op)}, kWorker);

  auto& extensions = api.Group("/extensions", {guard()});
  extensions.GET("/", {HandleGetExtensions(db)}, kWorker);
  extensions.POST("/", {admin(), HandleCreateExtension(db)}, kWorker);
  extensions.PUT("/:id", {admin(), HandleUpdateExtension(db)}, kWorker);
  extensions.DELETE("/:id", {admin(), HandleDeleteExtension(db)}, kWorker);
  extensions.GET("/:id/status", {HandleGetExtensionStatus(db, ami, live.live)}, kAsterisk);
  extensions.GET("/status", {HandleGetExtensionsStatus(live.live)}, kAsterisk);

  auto& trunks = api.Group("/trunks", {guard()});
  trunks.GET("/", {HandleGetTrunks(db)}, kWorker);
  trunks.POST("/", {admin(), HandleCreateTrunk(db)}, kWorker);
  trunks.PUT("/:id", {admin(), HandleUpdateTrunk(db)}, kWorker);
  trunks.DELETE("/:id", {admin(), HandleDeleteTrunk(db)}, kWorker);
  trunks.GET("/status", {HandleGetTrunksStatus(live.live)}, kAsterisk);

  auto& call_logs = api.Group("/call-logs", {guard()});
  call_logs.GET("/", {HandleGetCallLogs(db)}, kWorker);
  call_logs.GET("/stats", {HandleGetCallStats(db)}, kWorker);
  call_logs.GET("/daily", {HandleGetDailyCallStats(db)}, kWorker);
  call_logs.GET("/export.csv", {HandleExportCallLogs(db)}, kWorker);
  call_logs.DELETE("/:id", {admin(), HandleDeleteCallLog(db)}, kWorker);

  // Users of either role place and end calls.
  auto& calls = api.Group("/calls", {guard()});
  calls.GET("/active", {HandleGetActiveCalls(ami)}, kAsterisk);
  calls.POST("/originate", {HandleOriginate(ami, &db)}, kAsterisk);
  calls.POST("/:channel/hangup", {HandleHangup(ami, &db)}, kAsterisk);

  // Read-only views of the exchange, for either role.
  api.GET("/voicemail", {guard(), HandleGetVoicemail(live.live)}, kAsterisk);
  api.GET("/dialplan", {guard(), HandleGetDialPlan(live.live)}, kAsterisk);
  // Subscribing never blocks; the stream itself is written by the connection.
  api.GET("/events", {guard(), HandleEvents(live.hub)}, kInline);

  auto& users = api.Group("/users", {guard(), admin()});
  users.GET("/", {HandleGetUsers(db)}, kWorker);
  users.POST("/", {HandleCreateUser(db)}, kBcrypt);
  users.PUT("/:id", {HandleUpdateUser(accounts)}, kBcrypt);
  users.DELETE("/:id", {HandleDeleteUser(db)}, kWorker);

  auto& audit = api.Group("/audit", {guard(), admin()});
  audit.GET("/", {HandleGetAuditLogs(db)}, kWorker);
}

}  // namespace tellovarix::api
