/*
 * Builds the JSON bodies handlers send. Each helper writes one fixed-shape object with
 * json::Writer, reserves capacity from the text length, and passes it to ctx.JSON.
 * AnswerStoreError also records the cause on the context before it sends the 500.
 */
#include "api/answer.h"

#include "api/numbers.h"
#include "json/writer.h"

namespace tellovarix::api {

void AnswerError(server::Context& ctx, int status, std::string_view text) {
  // The 16 extra bytes cover the {"error":""} frame around the text; escaping can still grow the
  // buffer past this.
  json::Writer w(text.size() + 16);
  w.BeginObject().Key("error").String(text).EndObject();
  ctx.JSON(status, w.Take());
}

void AnswerStoreError(server::Context& ctx, const Error& cause, std::string_view text) {
  ctx.AddError(cause.Message());
  AnswerError(ctx, 500, text);
}

void AnswerIDMessage(server::Context& ctx, std::int64_t id, std::string_view message) {
  json::Writer w(64 + message.size());
  w.BeginObject()
      .Key("id")
      .Int(id)
      .Key("message")
      .String(message)
      .Key("success")
      .Bool(true)
      .EndObject();
  ctx.JSON(200, w.Take());
}

void AnswerMessage(server::Context& ctx, std::string_view message) {
  json::Writer w(48 + message.size());
  w.BeginObject().Key("message").String(message).Key("success").Bool(true).EndObject();
  ctx.JSON(200, w.Take());
}

std::int64_t PathID(const server::Context& ctx) { return ParseInt(ctx.Param("id")); }

}  // namespace tellovarix::api
