// Operating the server's data: settings, logs, backups. Changes are for
// administrators (the route table puts RequireAdmin in front) and each is
// written to the audit trail.
#include "api/operations.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "api/access.h"
#include "api/answer.h"
#include "backup/backups.h"
#include "common/file_tail.h"
#include "common/log.h"
#include "common/log_ring.h"
#include "database/db.h"
#include "json/writer.h"
#include "settings/settings.h"

namespace tellovarix::api {
namespace {

// Upper bound on the "lines" query of the log routes; readLog answers larger values with 400
// rather than clamping them.
constexpr std::size_t kMaxLogLines = 1000;

// One audit row for a backup operation, naming the archive(s). A restore may
// have replaced the caller's own account (a backup from before it existed);
// then the row keeps the caller's name without the id.
void audit(const Operations& ops, const server::Context& ctx, std::string_view action,
           std::string_view filename, std::string_view safety = {}) {
  // With no store there is nowhere to write the row, so the operation goes unaudited rather than
  // failing the request.
  if (ops.db == nullptr) return;
  // The row's new_values is a small object such as {"filename":"x"}, with "safety_backup" added
  // only when a restore gave one.
  json::Writer w(128);
  w.BeginObject().Key("filename").String(filename);
  if (!safety.empty()) w.Key("safety_backup").String(safety);
  w.EndObject();
  database::Actor actor = ActorOf(ctx);
  const database::AuditEntry entry{.action = std::string(action), .new_values = w.Take()};
  // A failed insert is retried once without user_id; if the retry also fails its error is dropped,
  // so an operation that already succeeded still answers success.
  if (!ops.db->Audit(actor, entry).ok()) {
    actor.user_id.reset();
    (void)ops.db->Audit(actor, entry);
  }
}

// Formats a Unix time as UTC with a trailing Z; for example 0 becomes "1970-01-01T00:00:00Z", 20
// characters, which fits the 32-byte buffer with its terminator.
std::string isoTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Any failure not listed, kNone included, maps to 500.
int statusOf(backup::Failure why) {
  switch (why) {
    case backup::Failure::kBadName:
      return 400;
    case backup::Failure::kNotFound:
      return 404;
    case backup::Failure::kRefused:
      return 422;
    default:
      return 500;
  }
}

// The full error text always goes to the request's error record; only a refusal repeats it in the
// answer body, while the other cases answer fixed text. In the default case `what` completes the
// message, so "create backup" gives "Failed to create backup".
void answerBackupFailure(server::Context& ctx, backup::Failure why, const Error& e,
                         std::string_view what) {
  ctx.AddError(e.Message());
  switch (why) {
    case backup::Failure::kBadName:
      return AnswerError(ctx, 400, "Invalid backup name");
    case backup::Failure::kNotFound:
      return AnswerError(ctx, 404, "Backup not found");
    case backup::Failure::kRefused:
      return AnswerError(ctx, statusOf(why), "Backup refused: " + e.Message());
    default:
      return AnswerError(ctx, 500, std::string("Failed to ") + std::string(what));
  }
}

// The server was assembled without this part (tests of other routes).
bool missing(server::Context& ctx, const void* part) {
  // Handlers call this first and return when it answers, so a null settings or backups pointer
  // becomes a 503 before anything dereferences it.
  if (part != nullptr) return false;
  AnswerError(ctx, 503, "Not available on this server");
  return true;
}

// Log types and where their lines come from.
enum class LogType { kApplication, kError, kAsterisk, kSystem, kUnknown };

// Matching is exact and case-sensitive; "Error" or an empty type is kUnknown, which readLog
// answers with 400.
LogType logType(std::string_view t) {
  if (t == "application") return LogType::kApplication;
  if (t == "error") return LogType::kError;
  if (t == "asterisk") return LogType::kAsterisk;
  if (t == "system") return LogType::kSystem;
  return LogType::kUnknown;
}

// The lines of a log type, or the 4xx/5xx to answer.
struct LogRead {
  // Filled only when status stays 200.
  std::vector<std::string> lines;
  // 200 means lines is usable; any other value, with error, is what the handler answers.
  int status = 200;
  std::string error;
  // The type as requested; the download uses it for the file name.
  std::string type;
};

// Defaults are type "application" and 100 lines when the queries are absent.
LogRead readLog(const server::Context& ctx, const Operations& ops) {
  LogRead out;
  out.type = ctx.Query("type").value_or("application");
  std::size_t n = 100;
  if (auto text = ctx.Query("lines")) {
    std::size_t v = 0;
    // At most four characters, all digits, so v stays below 10000 before the range check. For
    // example "0100" reads 100 and passes; "1001" and "0" fail the range; "-5" and "10a" fail as
    // non-digits.
    bool ok = !text->empty() && text->size() <= 4;
    // The comma expression adds a digit to v only while ok is still true, so accumulation stops at
    // the first non-digit.
    for (char c : *text) ok = ok && c >= '0' && c <= '9' && ((v = v * 10 + (c - '0')), true);
    if (!ok || v < 1 || v > kMaxLogLines) {
      out.status = 400;
      out.error = "Invalid lines: expected 1 to 1000";
      return out;
    }
    n = v;
  }
  switch (logType(out.type)) {
    case LogType::kApplication:
      out.lines = log::Recent(log::Stream::kApplication, n);
      break;
    case LogType::kError:
      out.lines = log::Recent(log::Stream::kError, n);
      break;
    case LogType::kSystem:
      out.lines = log::Recent(log::Stream::kSystem, n);
      break;
    case LogType::kAsterisk: {
      // The file name comes from the settings when they exist, otherwise "messages", and is joined
      // to asterisk_log_dir; a tail that cannot be read answers 404 with the reader's message.
      std::string file = ops.settings ? ops.settings->Text(settings::kAsteriskLogFile) : "messages";
      auto tail = TailLines(ops.asterisk_log_dir + "/" + file, n);
      if (!tail.ok()) {
        out.status = 404;
        out.error = "Asterisk log not readable: " + tail.error().Message();
        return out;
      }
      out.lines = std::move(*tail);
      break;
    }
    // An unknown type reads nothing and leaves lines empty.
    case LogType::kUnknown:
      out.status = 400;
      out.error = "Invalid type: expected application, error, asterisk or system";
      break;
  }
  return out;
}

// A JSON body's value as a proposed setting.
settings::Proposed proposed(const nlohmann::json& v) {
  // The integer test comes before the general number test, so 5 stays an int64 and only a value
  // such as 5.5 becomes a double; null, arrays and objects become monostate and are left to
  // Validate.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return std::monostate{};
}

}  // namespace

// All() yields pairs of spec and stored text. The answer is one object keyed by setting key, each
// entry holding description, read_only, type and value.
server::Handler HandleGetSettings(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.settings)) return;
    auto all = ops.settings->All();
    if (!all.ok()) {
      ctx.AddError(all.error().Message());
      return AnswerError(ctx, 500, "Failed to get settings");
    }
    json::Writer w(2048);
    w.BeginObject();
    auto entry = [&](std::string_view key, std::string_view type, std::string_view description,
                     bool read_only, auto&& value) {
      w.Key(key).BeginObject().Key("description").String(description);
      w.Key("read_only").Bool(read_only).Key("type").String(type).Key("value");
      value();
      w.EndObject();
    };
    for (const auto& item : *all) {
      const settings::Spec* spec = item.first;
      const std::string& value = item.second;
      // Stored text is converted by the spec's type: numbers through std::stoll, booleans true
      // only for exactly "true", and anything else as text.
      entry(spec->key, settings::TypeName(spec->type), spec->description, false, [&] {
        if (spec->type == settings::Type::kNumber) {
          w.Int(std::stoll(value));
        } else if (spec->type == settings::Type::kBoolean) {
          w.Bool(value == "true");
        } else {
          w.String(value);
        }
      });
    }
    // Environment entries follow the settings, keyed "environment.<name>", always read_only and
    // typed "text"; PUT refuses these keys.
    for (const auto& item : ops.environment) {
      const std::string& value = item.second;
      entry("environment." + item.first, "text", "Set in the environment at start (read-only)",
            true, [&] { w.String(value); });
    }
    w.EndObject();
    ctx.JSON(200, w.Take());
  };
}

// Every key is looked up and validated before anything is stored, so one bad key rejects the whole
// body and no setting changes; Put then gets the canonical texts in the order the parsed object
// yields them.
server::Handler HandlePutSettings(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.settings)) return;
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    auto body = nlohmann::json::parse(ctx.Body(), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return AnswerError(ctx, 400, "Expected a JSON object of setting keys and values");
    }
    if (body.empty()) return AnswerError(ctx, 400, "No settings given");
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [key, value] : body.items()) {
      const settings::Spec* spec = settings::Find(key);
      if (spec == nullptr) {
        // A key that starts with "environment." and is not a setting gets the read-only message;
        // any other unknown key gets the generic one.
        const bool env = key.rfind("environment.", 0) == 0;
        return AnswerError(
            ctx, 400,
            env ? key + " is read-only: it is set in the environment" : "Unknown setting: " + key);
      }
      auto canonical = settings::Validate(*spec, proposed(value));
      if (!canonical.ok()) return AnswerError(ctx, 400, canonical.error().Message());
      values.emplace_back(key, *canonical);
    }
    const database::Actor actor = ActorOf(ctx);
    if (auto s = ops.settings->Put(values, &actor); !s) {
      ctx.AddError(s.error().Message());
      return AnswerError(ctx, 500, "Failed to save settings");
    }
    AnswerMessage(ctx, "Settings saved");
  };
}

// readLog's 400 or 404 is answered as is; on success the lines go out as {"lines":[...]} in the
// order readLog returned them.
server::Handler HandleGetLogs(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    LogRead read = readLog(ctx, ops);
    if (read.status != 200) return AnswerError(ctx, read.status, read.error);
    // The initial size is estimated at 64 bytes plus 128 per line.
    json::Writer w(64 + read.lines.size() * 128);
    w.BeginObject().Key("lines").BeginArray();
    for (const auto& line : read.lines) w.String(line);
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

// The same lines as plain text, each ending in a newline. The file is named after the type, so
// type=error downloads "error.log"; only the four known types get this far.
server::Handler HandleDownloadLogs(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    LogRead read = readLog(ctx, ops);
    if (read.status != 200) return AnswerError(ctx, read.status, read.error);
    std::string text;
    for (const auto& line : read.lines) text.append(line).append("\n");
    ctx.SetHeader("Content-Disposition", "attachment; filename=\"" + read.type + ".log\"");
    ctx.Data(200, "text/plain; charset=utf-8", std::move(text));
  };
}

// An empty body keeps both options false. Otherwise the body must be an object; each of the two
// known keys, when present, must be a boolean, and other keys are ignored.
server::Handler HandleCreateBackup(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.backups)) return;
    bool recordings = false, logs = false;
    if (!ctx.Body().empty()) {
      auto body = nlohmann::json::parse(ctx.Body(), nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        return AnswerError(ctx, 400, "Expected a JSON object");
      }
      for (auto [key, target] :
           {std::pair{"include_recordings", &recordings}, std::pair{"include_logs", &logs}}) {
        if (!body.contains(key)) continue;
        if (!body[key].is_boolean()) {
          return AnswerError(ctx, 400, std::string(key) + " must be true or false");
        }
        *target = body[key].get<bool>();
      }
    }
    backup::Failure why = backup::Failure::kNone;
    // When Create fails, why tells answerBackupFailure which status to use.
    auto made = ops.backups->Create(recordings, logs, "", &why);
    if (!made.ok()) return answerBackupFailure(ctx, why, made.error(), "create backup");
    // Audited only after a successful create.
    audit(ops, ctx, "backup", made->filename);
    json::Writer w(256);
    // Answers {"backup":{"created","filename","size"},"message","success":true}.
    w.BeginObject()
        .Key("backup")
        .BeginObject()
        .Key("created")
        .String(isoTime(made->created))
        .Key("filename")
        .String(made->filename)
        .Key("size")
        .Int(static_cast<std::int64_t>(made->size))
        .EndObject()
        .Key("message")
        .String("Backup created")
        .Key("success")
        .Bool(true)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

// Backups are listed in the order List returns them, with created times in the same UTC form as
// isoTime.
server::Handler HandleListBackups(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.backups)) return;
    auto list = ops.backups->List();
    if (!list.ok()) {
      ctx.AddError(list.error().Message());
      return AnswerError(ctx, 500, "Failed to list backups");
    }
    json::Writer w(64 + list->size() * 128);
    w.BeginObject().Key("backups").BeginArray();
    for (const auto& b : *list) {
      w.BeginObject()
          .Key("created")
          .String(isoTime(b.created))
          .Key("filename")
          .String(b.filename)
          .Key("size")
          .Int(static_cast<std::int64_t>(b.size))
          .EndObject();
    }
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

// The path name goes to Open, which sets why for a bad name or a missing backup; the same name is
// echoed in the attachment header.
server::Handler HandleDownloadBackup(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.backups)) return;
    const std::string name(ctx.Param("name"));
    backup::Failure why = backup::Failure::kNone;
    auto fd = ops.backups->Open(name, &why);
    if (!fd.ok()) return answerBackupFailure(ctx, why, fd.error(), "read backup");
    ctx.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    // If sending the file fails, the handler tries to answer 500 instead.
    if (!ctx.File(200, "application/gzip", *fd)) AnswerError(ctx, 500, "Failed to read backup");
  };
}

// Audited only when Delete succeeds, with the name from the path recorded as the filename.
server::Handler HandleDeleteBackup(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.backups)) return;
    const std::string name(ctx.Param("name"));
    backup::Failure why = backup::Failure::kNone;
    if (auto s = ops.backups->Delete(name, &why); !s) {
      return answerBackupFailure(ctx, why, s.error(), "delete backup");
    }
    audit(ops, ctx, "backup_delete", name);
    AnswerMessage(ctx, "Backup deleted");
  };
}

// Restore returns the safety backup it made; its filename is both audited beside the restored name
// and returned to the client.
server::Handler HandleRestoreBackup(const Operations& ops) {
  return [&ops](server::Context& ctx) {
    if (missing(ctx, ops.backups)) return;
    const std::string name(ctx.Param("name"));
    backup::Failure why = backup::Failure::kNone;
    auto safety = ops.backups->Restore(name, &why);
    if (!safety.ok()) return answerBackupFailure(ctx, why, safety.error(), "restore backup");
    // The restore has already replaced the data when this runs, which is why audit may need its
    // retry without the user id.
    audit(ops, ctx, "restore", name, safety->filename);
    json::Writer w(256);
    w.BeginObject()
        .Key("message")
        .String("Backup restored")
        .Key("safety_backup")
        .String(safety->filename)
        .Key("success")
        .Bool(true)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
