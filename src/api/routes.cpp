#include "api/routes.h"

#include "api/handlers.h"
#include "api/token_guard.h"
#include "config/config.h"
#include "server/router.h"

namespace tellovarix::api {

using server::Offload;

void SetupRoutes(server::Router& router, database::DB& db, const config::Config& config,
                 asterisk::Link* ami, LiveParts live) {
  SetupRoutes(router, db, SigningKey(config.jwt_secret), ami, SystemClock(),
              std::chrono::steady_clock::now(), live);
}

void SetupRoutes(server::Router& router, database::DB& db, std::string key, asterisk::Link* ami,
                 Clock clock, std::chrono::steady_clock::time_point started, LiveParts live) {
  auto guard = [&] { return AuthenticateToken(key, clock); };
  // Store, AMI and bcrypt calls block, so those routes run on the worker pool;
  // answers built from the token or constants stay on the I/O thread.
  constexpr Offload kWorker = Offload::kWorker;
  constexpr Offload kInline = Offload::kInline;

  auto& api = router.Group("/api");

  auto& auth = api.Group("/auth");
  auth.POST("/login", {HandleLogin(db, key, clock)}, kWorker);
  auth.POST("/logout", {HandleLogout}, kInline);
  auth.GET("/me", {guard(), HandleMe}, kInline);

  auto& system = api.Group("/system", {guard()});
  system.GET("/stats", {HandleSystemStats(db, ami, clock, started)}, kWorker);
  system.GET("/health", {HandleHealthCheck(clock)}, kInline);
  system.GET("/version", {HandleGetVersion}, kInline);
  system.GET("/asterisk/status", {HandleAsteriskStatus(ami)}, kWorker);

  auto& extensions = api.Group("/extensions", {guard()});
  extensions.GET("/", {HandleGetExtensions(db)}, kWorker);
  extensions.POST("/", {HandleCreateExtension(db)}, kWorker);
  extensions.PUT("/:id", {HandleUpdateExtension(db)}, kWorker);
  extensions.DELETE("/:id", {HandleDeleteExtension(db)}, kWorker);
  extensions.GET("/:id/status", {HandleGetExtensionStatus(db, ami, live.live)}, kWorker);
  extensions.GET("/status", {HandleGetExtensionsStatus(live.live)}, kWorker);

  auto& trunks = api.Group("/trunks", {guard()});
  trunks.GET("/", {HandleGetTrunks(db)}, kWorker);
  trunks.POST("/", {HandleCreateTrunk(db)}, kWorker);
  trunks.PUT("/:id", {HandleUpdateTrunk(db)}, kWorker);
  trunks.DELETE("/:id", {HandleDeleteTrunk(db)}, kWorker);
  trunks.GET("/status", {HandleGetTrunksStatus(live.live)}, kWorker);

  auto& call_logs = api.Group("/call-logs", {guard()});
  call_logs.GET("/", {HandleGetCallLogs(db)}, kWorker);
  call_logs.GET("/stats", {HandleGetCallStats(db)}, kWorker);
  call_logs.DELETE("/:id", {HandleDeleteCallLog(db)}, kWorker);

  auto& calls = api.Group("/calls", {guard()});
  calls.GET("/active", {HandleGetActiveCalls(ami)}, kWorker);
  calls.POST("/originate", {HandleOriginate(ami)}, kWorker);
  calls.POST("/:channel/hangup", {HandleHangup(ami)}, kWorker);

  api.GET("/voicemail", {guard(), HandleGetVoicemail(live.live)}, kWorker);
  api.GET("/dialplan", {guard(), HandleGetDialPlan(live.live)}, kWorker);
  // Subscribing never blocks; the stream itself is written by the connection.
  api.GET("/events", {guard(), HandleEvents(live.hub)}, kInline);
}

}  // namespace tellovarix::api
