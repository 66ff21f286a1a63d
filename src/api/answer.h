// Small helpers for the answers every handler writes.
#pragma once

#include <string_view>

#include "common/error.h"
#include "server/context.h"

namespace tellovarix::api {

// {"error":"<text>"} with the given status.
void AnswerError(server::Context& ctx, int status, std::string_view text);

// A failure of the store: 500 {"error":"<text>"}, and the cause goes to the request
// log (after the line of this request), so that a 500 there has a reason.
void AnswerStoreError(server::Context& ctx, const Error& cause, std::string_view text);

// {"id":<id>,"message":"<message>","success":true} with status 200.
void AnswerIDMessage(server::Context& ctx, std::int64_t id, std::string_view message);

// {"message":"<message>","success":true} with status 200.
void AnswerMessage(server::Context& ctx, std::string_view message);

// The `:id` path segment read as a number (non-numbers read as 0).
std::int64_t PathID(const server::Context& ctx);

}  // namespace tellovarix::api
