// Path and URL text helpers shared by the router, the connection and the static
// file handler. They follow the common web-server rules for percent-decoding and
// lexical path cleaning that clients and proxies expect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tellovarix::server {

// Decodes %XX escapes of a request path ('+' stays '+'). nullopt for a '%' not
// followed by two hex digits: such a target is malformed and answered 400.
std::optional<std::string> PercentDecodePath(std::string_view raw_path);

// Decodes one query key or value like a form: %XX escapes and '+' as a blank.
// nullopt for a malformed escape.
std::optional<std::string> PercentDecodeQuery(std::string_view text);

// A group's path joined with a route's path; a final slash of `relative` is kept.
std::string JoinPaths(std::string_view absolute, std::string_view relative);

// Escapes a decoded path for a Location header: everything but unreserved characters,
// '/', and the sub-delimiters a path may carry as they are.
std::string EscapePath(std::string_view path);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HTMLEscape(std::string_view text);

}  // namespace tellovarix::server
