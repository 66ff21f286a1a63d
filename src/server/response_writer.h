// Turns a handler's Response into HTTP/1.1 wire bytes. Kept free of Beast so the
// rules (Content-Length always, no body for HEAD, Date once a second, Connection)
// are unit-testable and the hot path is a few appends into a reused buffer.
#pragma once

#include <string>
#include <string_view>

#include "server/context.h"

namespace tellovarix::server {

struct WireOptions {
  int version = 11;           // the request's HTTP version: 10 or 11
  bool keep_alive = true;     // the connection stays open after this answer
  bool head_request = false;  // HEAD: same head as GET, no body
  // A streamed answer (the body follows in pieces): no Content-Length; chunked on
  // HTTP/1.1, and "Connection: close" either way.
  bool streaming = false;
};

// Appends the status line and header block to `out` (which is not cleared). Returns
// true when the caller must send the body (`res.file` when set, else
// `res.body`) after it. Header values are written
// with CR/LF replaced by blanks; a handler's own Content-Length and
// Transfer-Encoding are replaced by ours (except that a HEAD answer without a body
// keeps a Content-Length the handler set). A handler's Date wins over ours.
bool AppendResponseHead(const Response& res, const WireOptions& options, std::string& out);

// The reason phrase for a status code ("Not Found"), or "status code 599" for codes
// without one — written into `scratch` in that case.
std::string_view StatusText(int status, std::string& scratch);

// The current time as an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT"); recomputed at
// most once a second per thread.
std::string_view HTTPDate();

}  // namespace tellovarix::server
