// System reports: overview statistics, health, version, Asterisk's status.
#include <optional>

#include "api/answer.h"
#include "api/handlers.h"
#include "api/timestamp.h"
#include "asterisk/ami.h"
#include "common/version.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// Takes the time from the injected clock rather than the system clock, so tests fix the timestamp;
// LocalTimestamp drops any fraction of a second.
std::string now(const Clock& clock) {
  return LocalTimestamp(std::chrono::system_clock::to_time_t(clock()));
}

}  // namespace

server::Handler HandleSystemStats(database::DB& db, asterisk::Link* ami, Clock clock,
                                  std::chrono::steady_clock::time_point started) {
  // The handler holds `db` by reference, so the store must outlive the router; the clock and start
  // time are copied into it. Uptime uses the steady clock, which changes to the wall clock do not
  // move.
  return [&db, ami, clock = std::move(clock), started](server::Context& ctx) {
    // The overview never fails: a failed read counts as nothing there.
    std::int64_t extensions = 0, trunks = 0;
    // The no-op visitor only walks the rows; the count it returns becomes "extensions".
    if (auto rows = db.ForEachExtension([](const database::Extension&) {}); rows.ok()) {
      extensions = static_cast<std::int64_t>(*rows);
    }
    // The store may succeed with no list at all (the trunks route then answers null); that, like a
    // failed read, leaves the count at 0.
    if (auto list = db.GetTrunks(); list.ok() && *list)
      trunks = static_cast<std::int64_t>((*list)->size());
    const database::CallStats stats = db.GetCallStats();
    std::optional<asterisk::SystemStatus> status;
    // Without a link, or when the query fails, `status` stays empty and active_calls is written as
    // JSON null rather than a count.
    if (LinkUp(ami)) {
      if (auto answer = ami->GetSystemStatus(); answer.ok()) status = std::move(answer).value();
    }
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);

    json::Writer w(256);
    w.BeginObject().Key("active_calls");
    if (status) {
      w.String(status->active_calls);
    } else {
      w.Null();
    }
    // The link is asked again here, so "asterisk_connected" reports the state at writing time and
    // can differ from the check above. Keys go in alphabetical order.
    w.Key("asterisk_connected")
        .Bool(LinkUp(ami))
        .Key("calls_today")
        .Int(stats.calls_today)
        .Key("extensions")
        .Int(extensions)
        .Key("timestamp")
        .String(now(clock))
        .Key("trunks")
        .Int(trunks)
        .Key("uptime")
        .Int(uptime.count())
        .Key("version")
        .String(kVersion)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleHealthCheck(Clock clock) {
  return [clock = std::move(clock)](server::Context& ctx) {
    json::Writer w(128);
    w.BeginObject()
        .Key("arch")
        .String("zo")
        .Key("status")
        .String("healthy")
        .Key("timestamp")
        .String(now(clock))
        .Key("version")
        .String(kVersion)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

void HandleGetVersion(server::Context& ctx) {
  // A function-local static: built on the first call and reused, since kVersion cannot change
  // while the process runs.
  static const std::string answer =
      R"({"arch":"zo","build":"production","version":")" + std::string(kVersion) + R"("})";
  ctx.JSON(200, answer);
}

server::Handler HandleAsteriskStatus(asterisk::Link* ami) {
  return [ami](server::Context& ctx) {
    // Without a link the AMI is not queried at all.
    if (!LinkUp(ami)) {
      ctx.JSON(503, R"({"connected":false,"error":"AMI not connected"})");
      return;
    }
    auto status = ami->GetSystemStatus();
    if (!status.ok()) {
      // The error is only recorded on the context, and the client gets the same 503 body as an
      // absent link; a failure with the link still up is a 500 carrying the error's message.
      if (!LinkUp(ami)) {  // the link went down while we waited
        ctx.AddError(status.error().Message());
        ctx.JSON(503, R"({"connected":false,"error":"AMI not connected"})");
        return;
      }
      AnswerError(ctx, 500, status.error().Message());
      return;
    }
    json::Writer w(256);
    w.BeginObject()
        .Key("active_calls")
        .String(status->active_calls)
        .Key("channels")
        .String(status->channels)
        .Key("connected")
        .Bool(true)
        .Key("version")
        .String(status->version)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
