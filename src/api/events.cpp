// GET /api/events: the live-event stream (Server-Sent Events) behind the token
// guard. The console reads it with a streaming fetch, so the token travels in the
// Authorization header, never in the address, and the stream ends when the token
// expires.
#include <chrono>
#include <cstdint>
#include <optional>

#include "api/answer.h"
#include "api/handlers.h"
#include "events/hub.h"
#include "server/stream.h"

namespace tellovarix::api {

server::Handler HandleEvents(events::Hub* hub) {
  return [hub](server::Context& ctx) {
    if (hub == nullptr) return AnswerError(ctx, 503, "Live events unavailable");
    std::optional<std::chrono::system_clock::time_point> expires;
    if (const std::any* exp = ctx.Get("token_expires_at")) {
      if (const auto* seconds = std::any_cast<std::int64_t>(exp)) {
        expires = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
      }
    }
    auto source = hub->Subscribe(expires);
    if (!source) return AnswerError(ctx, 503, "Too many event streams");
    ctx.SetHeader("Cache-Control", "no-cache");
    ctx.SetHeader("X-Accel-Buffering", "no");  // proxies must not hold events back
    ctx.Stream(200, "text/event-stream; charset=utf-8", std::move(source));
  };
}

}  // namespace tellovarix::api
