// The call history: list (newest first, filtered, by offset or by keyset), CSV
// export, per-day figures, statistics, deletion.
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "api/access.h"
#include "api/answer.h"
#include "api/csv.h"
#include "api/handlers.h"
#include "api/numbers.h"
#include "api/records_json.h"
#include "common/temp_file.h"
#include "database/db.h"
#include "database/time.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// A page holds at most this many rows: one answer never loads the whole table.
constexpr std::int64_t kMaxLimit = 1000;

// Absent → the default; present but empty or not a number → 0. A number beyond
// the int64 range is reported as such (nullopt), never read as the nearest bound.
std::optional<std::int64_t> queryNumber(const server::Context& ctx, std::string_view key,
                                        std::int64_t fallback) {
  auto text = ctx.Query(key);
  if (!text) return fallback;
  std::int64_t value = ParseInt(*text);
  if (value == INT64_MAX || value == INT64_MIN) {
    std::string_view digits = *text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    // Only the bounds themselves are in range; anything longer overflowed.
    if (digits != "9223372036854775807" && digits != "9223372036854775808") return std::nullopt;
  }
  return value;
}

// A positive decimal number and nothing else; nullopt otherwise.
std::optional<std::int64_t> strictPositive(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n <= 0) return std::nullopt;
  return n;
}

std::string sqlTime(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// `from` and `to` take a date ("2024-05-01") or a moment ("2024-05-01T10:00:00Z",
// with an offset or a blank instead of T); both ends are inclusive, a date as
// `to` covering its whole day. Stored start times are UTC text, so each bound
// becomes that text; `to` becomes the first moment after the range.
std::optional<std::string> bound(std::string_view text, bool upper) {
  const database::Time t = database::TimeFromText(text);
  if (t.IsZero() || text.size() < 10) return std::nullopt;
  if (!upper) return sqlTime(t.unix_seconds);
  return sqlTime(t.unix_seconds + (text.size() == 10 ? 86400 : 1));
}

// Reads the filter from the query; an error text for a 400 when a value is bad.
std::optional<std::string> readFilter(const server::Context& ctx, database::CallLogFilter& f) {
  if (auto from = ctx.Query("from"); from && !from->empty()) {
    auto b = bound(*from, false);
    if (!b) return "Invalid from: expected a date (YYYY-MM-DD) or an RFC 3339 time";
    f.from = std::move(*b);
  }
  if (auto to = ctx.Query("to"); to && !to->empty()) {
    auto b = bound(*to, true);
    if (!b) return "Invalid to: expected a date (YYYY-MM-DD) or an RFC 3339 time";
    f.before = std::move(*b);
  }
  if (auto q = ctx.Query("q")) {
    if (q->size() > 50) return "Invalid q: at most 50 characters";
    f.prefix = std::move(*q);
  }
  if (auto d = ctx.Query("disposition")) {
    if (d->size() > 50) return "Invalid disposition: at most 50 characters";
    f.disposition = std::move(*d);
  }
  return std::nullopt;
}

}  // namespace

server::Handler HandleGetCallLogs(database::DB& db) {
  return [&db](server::Context& ctx) {
    database::CallLogPage page;
    const auto limit = queryNumber(ctx, "limit", 100);
    if (!limit || *limit < 0 || *limit > kMaxLimit) {
      return AnswerError(ctx, 400, "limit must be between 0 and 1000");
    }
    const auto offset = queryNumber(ctx, "offset", 0);
    if (!offset) return AnswerError(ctx, 400, "offset is too large");
    if (*offset < 0) return AnswerError(ctx, 400, "offset must not be negative");
    page.limit = *limit;
    page.offset = *offset;
    database::CallLogFilter filter;
    if (auto bad = readFilter(ctx, filter)) return AnswerError(ctx, 400, *bad);
    if (auto cursor = ctx.Query("before_id")) {
      auto id = strictPositive(*cursor);
      if (!id) return AnswerError(ctx, 400, "Invalid before_id: expected a call log id");
      page.before_id = *id;
    }
    auto logs = db.GetCallLogs(filter, page);
    if (!logs.ok()) {
      if (logs.error().Message() == database::kUnknownCursor) {
        return AnswerError(ctx, 400, "Invalid before_id: no call log has that id");
      }
      AnswerStoreError(ctx, logs.error(), "Failed to get call logs");
      return;
    }
    const auto& rows = *logs;
    json::Writer w(rows ? 96 + rows->size() * 256 : 96);
    w.BeginObject().Key("limit").Int(page.limit).Key("logs");
    if (rows) {
      w.BeginArray();
      for (const auto& log : *rows) WriteJSON(w, log);
      w.EndArray();
    } else {
      w.Null();
    }
    // Where the next page starts (pass it as before_id), only when this page was
    // full; otherwise the answer keeps its earlier form.
    if (rows && page.limit > 0 && static_cast<std::int64_t>(rows->size()) == page.limit) {
      w.Key("next_before_id").Int(rows->back().id);
    }
    w.Key("offset").Int(page.offset).EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleExportCallLogs(database::DB& db) {
  return [&db](server::Context& ctx) {
    database::CallLogFilter filter;
    if (auto bad = readFilter(ctx, filter)) return AnswerError(ctx, 400, *bad);
    // The rows go to an anonymous file on this worker and the connection sends
    // the file, so memory stays at one buffer however long the history is.
    auto fd = OpenAnonymousFile();
    if (!fd.ok()) {
      ctx.AddError(fd.error().Message());
      return AnswerError(ctx, 500, "Failed to export call logs");
    }
    std::string buf;
    constexpr std::size_t kFlushAt = 256 * 1024;
    buf.reserve(kFlushAt + 4096);
    buf +=
        "id,unique_id,caller_id,destination,duration,disposition,start_time,end_time,created_"
        "at\r\n";
    Status written;
    auto flush = [&] {
      if (written.ok()) written = WriteFully(*fd, buf.data(), buf.size());
      buf.clear();
    };
    auto rows = db.ForEachCallLog(filter, [&](const database::CallLog& c) {
      buf += std::to_string(c.id);
      buf += ',';
      AppendCSVCell(buf, c.unique_id);
      buf += ',';
      AppendCSVCell(buf, c.caller_id);
      buf += ',';
      AppendCSVCell(buf, c.destination);
      buf += ',';
      buf += std::to_string(c.duration);
      buf += ',';
      AppendCSVCell(buf, c.disposition);
      buf += ',';
      database::AppendRFC3339(buf, c.start_time);
      buf += ',';
      if (c.end_time) database::AppendRFC3339(buf, *c.end_time);
      buf += ',';
      database::AppendRFC3339(buf, c.created_at);
      buf += "\r\n";
      if (buf.size() >= kFlushAt) flush();
    });
    flush();
    if (!rows.ok() || !written.ok()) {
      ::close(*fd);
      ctx.AddError(!rows.ok() ? rows.error().Message() : written.error().Message());
      return AnswerError(ctx, 500, "Failed to export call logs");
    }
    ctx.SetHeader("Content-Disposition", "attachment; filename=\"call-logs.csv\"");
    if (!ctx.File(200, "text/csv; charset=utf-8", *fd)) {
      AnswerError(ctx, 500, "Failed to export call logs");
    }
  };
}

server::Handler HandleGetDailyCallStats(database::DB& db) {
  return [&db](server::Context& ctx) {
    std::int64_t days = 30;
    if (auto text = ctx.Query("days")) {
      auto n = strictPositive(*text);
      if (!n || *n > 366) return AnswerError(ctx, 400, "Invalid days: expected 1 to 366");
      days = *n;
    }
    auto list = db.GetDailyCallStats(static_cast<int>(days));
    if (!list.ok()) return AnswerStoreError(ctx, list.error(), "Failed to get call statistics");
    json::Writer w(64 + list->size() * 96);
    w.BeginObject().Key("days").BeginArray();
    for (const auto& d : *list) {
      w.BeginObject()
          .Key("answered")
          .Int(d.answered)
          .Key("avg_duration")
          .Int(d.avg_duration)
          .Key("date")
          .String(d.date)
          .Key("missed")
          .Int(d.missed)
          .Key("total")
          .Int(d.total)
          .EndObject();
    }
    w.EndArray().EndObject();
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
    if (Status deleted = db.DeleteCallLog(PathID(ctx), &actor); !deleted.ok()) {
      AnswerStoreError(ctx, deleted.error(), "Failed to delete call log");
      return;
    }
    AnswerMessage(ctx, "Call log deleted");
  };
}

}  // namespace tellovarix::api
