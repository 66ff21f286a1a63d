// Live calls through the AMI link: list, originate, hang up.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/access.h"
#include "api/answer.h"
#include "api/channels.h"
#include "api/handlers.h"
#include "api/requests.h"
#include "asterisk/ami.h"
#include "database/db.h"
#include "json/writer.h"

namespace tellovarix::api {

bool LinkUp(const asterisk::Link* ami) { return ami != nullptr && ami->IsConnected(); }

namespace {

// Values that travel to Asterisk as header values: a line break would end the
// header early, so it is the client's mistake (400), caught before the link is used.
std::optional<std::string> LineBreakIn(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [name, value] : fields) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return std::string(name) + " must not contain a line break";
    }
  }
  return std::nullopt;
}

// An action that failed: 503 when the failure took the link down (Asterisk stopped
// answering or went away while we waited), else 500 with the link's text.
void AnswerLinkFailure(server::Context& ctx, const asterisk::Link* ami, const Error& error) {
  if (!LinkUp(ami)) {
    ctx.AddError(error.Message());
    AnswerError(ctx, 503, "AMI not connected");
    return;
  }
  AnswerError(ctx, 500, error.Message());
}

}  // namespace

server::Handler HandleGetActiveCalls(asterisk::Link* ami) {
  return [ami](server::Context& ctx) {
    if (!LinkUp(ami)) {
      ctx.JSON(503, R"({"calls":[],"error":"AMI not connected"})");
      return;
    }
    auto channels = ami->GetActiveChannels();
    if (!channels.ok()) {
      if (!LinkUp(ami)) {
        ctx.AddError(channels.error().Message());
        ctx.JSON(503, R"({"calls":[],"error":"AMI not connected"})");
        return;
      }
      AnswerError(ctx, 500, channels.error().Message());
      return;
    }
    json::Writer w(64 + channels->size() * 256);
    w.BeginObject().Key("calls").BeginArray();
    for (const auto& event : *channels) WriteChannel(w, event);
    w.EndArray().EndObject();
    ctx.JSON(200, w.Take());
  };
}

server::Handler HandleOriginate(asterisk::Link* ami, database::DB* db) {
  return [ami, db](server::Context& ctx) {
    // The body is checked before the link, so a bad request is reported as such.
    OriginateRequest req;
    if (auto failure = Read(ctx.Body(), req)) {
      AnswerError(ctx, 400, *failure);
      return;
    }
    if (req.context.empty()) req.context = "default";
    if (auto bad = LineBreakIn({{"extension", req.extension},
                                {"destination", req.destination},
                                {"context", req.context},
                                {"caller_id", req.caller_id}})) {
      AnswerError(ctx, 400, *bad);
      return;
    }
    if (!LinkUp(ami)) {
      AnswerError(ctx, 503, "AMI not connected");
      return;
    }
    if (Status s = ami->Originate(req.extension, req.context, req.caller_id, req.destination);
        !s.ok()) {
      AnswerLinkFailure(ctx, ami, s.error());
      return;
    }
    if (db != nullptr) {
      json::Writer values(160);
      values.BeginObject()
          .Key("caller_id")
          .String(req.caller_id)
          .Key("context")
          .String(req.context)
          .Key("destination")
          .String(req.destination)
          .Key("extension")
          .String(req.extension)
          .EndObject();
      // The call is placed; a failed audit write cannot take it back.
      (void)db->Audit(ActorOf(ctx), {.action = "originate", .new_values = values.Take()});
    }
    AnswerMessage(ctx, "Call originated");
  };
}

server::Handler HandleHangup(asterisk::Link* ami, database::DB* db) {
  return [ami, db](server::Context& ctx) {
    if (auto bad = LineBreakIn({{"channel", ctx.Param("channel")}})) {
      AnswerError(ctx, 400, *bad);
      return;
    }
    if (!LinkUp(ami)) {
      AnswerError(ctx, 503, "AMI not connected");
      return;
    }
    // Channel names hold a slash and can never reach this one-segment route, so the
    // console sends the channel's Uniqueid; a segment that matches none is tried as a name.
    const std::string_view segment = ctx.Param("channel");
    auto live = ami->GetActiveChannels();
    if (!live.ok()) {
      AnswerLinkFailure(ctx, ami, live.error());
      return;
    }
    if (Status s = ami->Hangup(ChannelToHangUp(segment, *live)); !s.ok()) {
      // Asterisk's own refusal ("No such channel") names a channel that is not there.
      const std::string& text = s.error().Message();
      if (text.starts_with("hangup failed: ")) {
        AnswerError(ctx, 404, text);
      } else {
        AnswerLinkFailure(ctx, ami, s.error());
      }
      return;
    }
    if (db != nullptr) {
      json::Writer values(64);
      values.BeginObject().Key("channel").String(segment).EndObject();
      (void)db->Audit(ActorOf(ctx), {.action = "hangup", .new_values = values.Take()});
    }
    json::Writer w(96);
    w.BeginObject()
        .Key("channel")
        .String(segment)
        .Key("message")
        .String("Call terminated")
        .Key("success")
        .Bool(true)
        .EndObject();
    ctx.JSON(200, w.Take());
  };
}

}  // namespace tellovarix::api
