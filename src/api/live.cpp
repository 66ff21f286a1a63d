// Asterisk's live state for the console: every endpoint's state, trunk
// registrations, mailboxes and the dial plan. Each answers 503 "AMI not
// connected" while the link is down, like the other Asterisk routes.
#include "asterisk/live.h"

#include <ctime>

#include "api/answer.h"
#include "api/handlers.h"
#include "api/live_json.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

// Same test as LinkUp, for the link that serves the detail lists.
bool liveUp(const asterisk::LiveLink* live) { return live != nullptr && live->IsConnected(); }

// A query that failed: 503 when the failure took the link down (Asterisk stopped
// answering or went away while we waited), with the cause in the request log; else
// 500 with the link's text.
void answerFailure(server::Context& ctx, const asterisk::LiveLink* live, const Error& error) {
  if (!liveUp(live)) {
    ctx.AddError(error.Message());
    AnswerError(ctx, 503, "AMI not connected");
    return;
  }
  AnswerError(ctx, 500, error.Message());
}

// Absent counts become JSON null rather than 0, so the console can tell "unknown" from none.
void optionalInt(json::Writer& w, const std::optional<std::int64_t>& v) {
  if (v) {
    w.Int(*v);
  } else {
    w.Null();
  }
}

// "trunk-<id>" → id; the object ids the provisioning views give trunks.
std::optional<std::int64_t> trunkID(const std::string& name) {
  // "trunk-42" gives 42, while "trunk-", "trunk-4a" and "sip-42" give nullopt.
  constexpr std::string_view kPrefix = "trunk-";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return std::nullopt;
  std::int64_t id = 0;
  for (char c : std::string_view(name).substr(kPrefix.size())) {
    // The check runs before multiplying: once id exceeds (INT64_MAX - 9) / 10, even id * 10 + 9
    // could overflow, so such a long number is refused.
    if (c < '0' || c > '9' || id > (INT64_MAX - 9) / 10) return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

}  // namespace

// Negative input goes before the epoch; gmtime_r is the POSIX thread-safe form, and it is needed
// because handlers run on a worker pool.
std::string UTCTimestamp(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // The format fills 20 characters for a four-digit year, well inside the 32-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Keys are written in byte order, with the contacts array placed between active_channels and
// device_state for that reason.
void WriteEndpoint(json::Writer& w, const asterisk::EndpointState& e) {
  w.BeginObject().Key("active_channels").Int(e.active_channels).Key("contacts").BeginArray();
  for (const asterisk::Contact& c : e.contacts) {
    w.BeginObject().Key("expires_at");
    // A contact without an expiry or a round-trip time gets null, not a zero time or 0 ms.
    if (c.expires) {
      w.String(UTCTimestamp(*c.expires));
    } else {
      w.Null();
    }
    w.Key("roundtrip_ms");
    if (c.roundtrip_ms) {
      w.Double(*c.roundtrip_ms);
    } else {
      w.Null();
    }
    w.Key("status")
        .String(c.status)
        .Key("uri")
        .String(c.uri)
        .Key("user_agent")
        .String(c.user_agent);
    w.EndObject();
  }
  w.EndArray().Key("device_state").String(e.device_state).Key("name").String(e.name).EndObject();
}

server::Handler HandleGetExtensionsStatus(asterisk::LiveLink* live) {
  return [live](server::Context& ctx) {
    // Checking first answers 503 without touching the link when it is absent or known to be down.
    if (!liveUp(live)) return AnswerError(ctx, 503, "AMI not connected");
    auto states = live->GetEndpointStates();
    // The query itself can drop the link; answerFailure then tells a lost link (503) from a
    // refused query (500).
    if (!states.ok()) return answerFailure(ctx, live, states.error());
    json::Writer w(1024);
    w.BeginObject().Key("endpoints").BeginArray();
    for (const auto& e : *states) WriteEndpoint(w, e);
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleGetTrunksStatus(asterisk::LiveLink* live) {
  return [live](server::Context& ctx) {
    if (!liveUp(live)) return AnswerError(ctx, 503, "AMI not connected");
    auto regs = live->GetRegistrations();
    if (!regs.ok()) return answerFailure(ctx, live, regs.error());
    json::Writer w(512);
    w.BeginObject().Key("trunks").BeginArray();
    for (const auto& r : *regs) {
      w.BeginObject().Key("client_uri").String(r.client_uri).Key("id");
      // Registrations named "trunk-<id>" carry the stored trunk's id; any other name gets null.
      optionalInt(w, trunkID(r.name));
      w.Key("name").String(r.name).Key("registered").Bool(r.registered);
      w.Key("server_uri").String(r.server_uri).Key("status").String(r.status).EndObject();
    }
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleGetVoicemail(asterisk::LiveLink* live) {
  return [live](server::Context& ctx) {
    if (!liveUp(live)) return AnswerError(ctx, 503, "AMI not connected");
    auto boxes = live->GetMailboxes();
    if (!boxes.ok()) return answerFailure(ctx, live, boxes.error());
    json::Writer w(512);
    w.BeginObject().Key("mailboxes").BeginArray();
    for (const auto& m : *boxes) {
      w.BeginObject().Key("context").String(m.context).Key("fullname").String(m.fullname);
      // "new" is a convenience flag: an unknown count is read as 0, so it is false when
      // new_messages is null.
      w.Key("mailbox").String(m.mailbox).Key("new").Bool(m.new_messages.value_or(0) > 0);
      w.Key("new_messages");
      optionalInt(w, m.new_messages);
      w.Key("old_messages");
      optionalInt(w, m.old_messages);
      w.Key("urgent_messages");
      optionalInt(w, m.urgent_messages);
      w.EndObject();
    }
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

// ?context=<name> for one context; ?all=true to include Asterisk's built-in contexts.
server::Handler HandleGetDialPlan(asterisk::LiveLink* live) {
  return [live](server::Context& ctx) {
    if (!liveUp(live)) return AnswerError(ctx, 503, "AMI not connected");
    const std::string context = ctx.Query("context").value_or("");
    const std::string all = ctx.Query("all").value_or("");
    // Naming a context always shows it, even a built-in one, since otherwise asking for it would
    // return nothing.
    const bool builtin = all == "true" || all == "1" || !context.empty();
    auto plan = live->GetDialPlan(context);
    if (!plan.ok()) return answerFailure(ctx, live, plan.error());
    // A successful query with no plan means the named context does not exist, which is the
    // client's 404 rather than a failure of the link.
    if (!plan->has_value()) return AnswerError(ctx, 404, "Context not found");
    std::int64_t contexts = 0, extensions = 0, priorities = 0;
    json::Writer w(2048);
    w.BeginObject().Key("contexts").BeginArray();
    for (const auto& c : (*plan)->contexts) {
      // Hidden built-in contexts are skipped before counting, so the totals describe only what the
      // answer holds.
      if (c.builtin && !builtin) continue;
      ++contexts;
      w.BeginObject().Key("builtin").Bool(c.builtin).Key("extensions").BeginArray();
      for (const auto& e : c.extensions) {
        ++extensions;
        w.BeginObject().Key("pattern").String(e.pattern).Key("priorities").BeginArray();
        for (const auto& p : e.priorities) {
          ++priorities;
          w.BeginObject().Key("application").String(p.application).Key("data").String(p.data);
          w.Key("label").String(p.label).Key("priority").Int(p.priority).EndObject();
        }
        w.EndArray().EndObject();
      }
      w.EndArray().Key("includes").BeginArray();
      for (const auto& inc : c.includes) w.String(inc);
      w.EndArray().Key("name").String(c.name).Key("registrar").String(c.registrar).EndObject();
    }
    // Totals are kept while writing, so one pass yields both the tree and its counts.
    w.EndArray().Key("totals").BeginObject().Key("contexts").Int(contexts);
    w.Key("extensions").Int(extensions).Key("priorities").Int(priorities).EndObject().EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
