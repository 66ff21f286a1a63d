// The call history: list (newest first), statistics, deletion.
#include "api/access.h"
#include "api/answer.h"
#include "api/handlers.h"
#include "api/numbers.h"
#include "api/records_json.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// Absent → the default; present but empty or not a number → 0.
std::int64_t queryNumber(const server::Context& ctx, std::string_view key, std::int64_t fallback) {
  auto text = ctx.Query(key);
  return text ? ParseInt(*text) : fallback;
}

}  // namespace

server::Handler HandleGetCallLogs(database::DB& db) {
  return [&db](server::Context& ctx) {
    const std::int64_t limit = queryNumber(ctx, "limit", 100);
    const std::int64_t offset = queryNumber(ctx, "offset", 0);
    auto logs = db.GetCallLogs(limit, offset);
    if (!logs.ok()) {
      AnswerError(ctx, 500, "Failed to get call logs");
      return;
    }
    const auto& rows = *logs;
    json::Writer w(rows ? 64 + rows->size() * 256 : 64);
    w.BeginObject().Key("limit").Int(limit).Key("logs");
    if (rows) {
      w.BeginArray();
      for (const auto& log : *rows) WriteJSON(w, log);
      w.EndArray();
    } else {
      w.Null();
    }
    w.Key("offset").Int(offset).EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleGetCallStats(database::DB& db) {
  return [&db](server::Context& ctx) {
    json::Writer w(96);
    WriteJSON(w, db.GetCallStats());
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleDeleteCallLog(database::DB& db) {
  return [&db](server::Context& ctx) {
    // Deleting a record that does not exist is not an error here.
    const database::Actor actor = ActorOf(ctx);
    if (!db.DeleteCallLog(PathID(ctx), &actor).ok()) {
      AnswerError(ctx, 500, "Failed to delete call log");
      return;
    }
    AnswerMessage(ctx, "Call log deleted");
  };
}

}  // namespace tellovarix::api
