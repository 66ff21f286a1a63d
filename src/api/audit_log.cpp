// The audit trail, for administrators: newest first, paged by id.
#include "api/answer.h"
#include "api/handlers.h"
#include "api/numbers.h"
#include "api/records_json.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

constexpr std::int64_t kDefaultLimit = 50;
constexpr std::int64_t kMaxLimit = 1000;

std::optional<std::int64_t> queryID(const server::Context& ctx, std::string_view key) {
  auto text = ctx.Query(key);
  // An empty value counts as absent, so ?user_id= adds no filter instead of being parsed as a
  // number.
  if (!text || text->empty()) return std::nullopt;
  return ParseInt(*text);
}

std::optional<std::string> queryText(const server::Context& ctx, std::string_view key) {
  auto text = ctx.Query(key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

server::Handler HandleGetAuditLogs(database::DB& db) {
  return [&db](server::Context& ctx) {
    database::AuditQuery q;
    // A missing or empty limit means 50; any parsed value, zero or negative included, is clamped
    // into 1..1000, so limit=5000 gives 1000 and limit=-3 gives 1.
    q.limit = std::clamp<std::int64_t>(queryID(ctx, "limit").value_or(kDefaultLimit), 1, kMaxLimit);
    q.before_id = queryID(ctx, "before");
    q.user_id = queryID(ctx, "user_id");
    q.username = queryText(ctx, "username");
    q.action = queryText(ctx, "action");
    q.table_name = queryText(ctx, "table");
    auto logs = db.GetAuditLogs(q);
    if (!logs.ok()) {
      AnswerError(ctx, 500, "Failed to get audit logs");
      return;
    }
    const auto& rows = *logs;
    // Reserves about 384 bytes per row; when the store returns no row list, the small object with
    // null logs is all that is written.
    json::Writer w(rows ? 96 + rows->size() * 384 : 64);
    w.BeginObject().Key("limit").Int(q.limit).Key("logs");
    if (rows) {
      w.BeginArray();
      for (const auto& row : *rows) WriteJSON(w, row);
      w.EndArray();
    } else {
      w.Null();
    }
    // The next page is asked for with before=<this>; null when this page was the last.
    w.Key("next_before");
    // Only a full page can have a successor; with newest-first order the last row has the smallest
    // id, so it is the cursor. A full last page makes the next request return an empty one.
    if (rows && static_cast<std::int64_t>(rows->size()) == q.limit) {
      w.Int(rows->back().id);
    } else {
      w.Null();
    }
    w.EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
