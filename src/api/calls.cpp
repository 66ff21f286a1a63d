// Live calls through the AMI link: list, originate, hang up.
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

server::Handler HandleGetActiveCalls(asterisk::Link* ami) {
  return [ami](server::Context& ctx) {
    if (!LinkUp(ami)) {
      ctx.JSON(503, R"({"calls":[],"error":"AMI not connected"})");
      return;
    }
    auto channels = ami->GetActiveChannels();
    if (!channels.ok()) {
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
    if (!LinkUp(ami)) {
      AnswerError(ctx, 503, "AMI not connected");
      return;
    }
    if (Status s = ami->Originate(req.extension, req.context, req.caller_id, req.destination);
        !s.ok()) {
      AnswerError(ctx, 500, s.error().Message());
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
    if (!LinkUp(ami)) {
      AnswerError(ctx, 503, "AMI not connected");
      return;
    }
    // Channel names hold a slash and can never reach this one-segment route, so the
    // console sends the channel's Uniqueid; a segment that matches none is tried as a name.
    const std::string_view segment = ctx.Param("channel");
    auto live = ami->GetActiveChannels();
    if (!live.ok()) {
      AnswerError(ctx, 500, live.error().Message());
      return;
    }
    if (Status s = ami->Hangup(ChannelToHangUp(segment, *live)); !s.ok()) {
      // Asterisk's own refusal ("No such channel") names a channel that is not there.
      const std::string& text = s.error().Message();
      AnswerError(ctx, text.starts_with("hangup failed: ") ? 404 : 500, text);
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
