// Small helpers for the answers every handler writes.
#pragma once

#include <string_view>

#include "server/context.h"

namespace tellovarix::api {

// {"error":"<text>"} with the given status.
void AnswerError(server::Context& ctx, int status, std::string_view text);

// {"id":<id>,"message":"<message>","success":true} with status 200.
void AnswerIDMessage(server::Context& ctx, std::int64_t id, std::string_view message);

// {"message":"<message>","success":true} with status 200.
void AnswerMessage(server::Context& ctx, std::string_view message);

// The `:id` path segment read as a number (non-numbers read as 0).
std::int64_t PathID(const server::Context& ctx);

}  // namespace tellovarix::api
