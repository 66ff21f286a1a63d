#include "server/request_parser.h"

#include <boost/beast/core/string.hpp>

namespace tellovarix::server {

namespace http = boost::beast::http;

void ParsedRequest::Clear() {
  // A 1 MiB upload should not pin 1 MiB for the rest of an idle keep-alive connection.
  constexpr std::size_t kKeepCapacity = 64 * 1024;
  head.clear();
  fields.clear();
  if (body.capacity() > kKeepCapacity) {
    std::string().swap(body);
  } else {
    body.clear();
  }
  method = target = {};
  version = 11;
  expect_continue = false;
}

RequestParser::RequestParser(ParsedRequest& into, std::uint32_t max_header_bytes,
                             std::uint64_t max_body_bytes)
    : into_(into) {
  into_.Clear();
  header_limit(max_header_bytes);
  body_limit(max_body_bytes);
  // Parse the body in the same pass as the head when it is already buffered.
  eager(true);
}

ParsedRequest::Span RequestParser::keep(string_view s) {
  ParsedRequest::Span span{static_cast<std::uint32_t>(into_.head.size()),
                           static_cast<std::uint32_t>(s.size())};
  into_.head.append(s.data(), s.size());
  return span;
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  into_.method = keep(method);
  into_.target = keep(target);
  into_.version = version;
}

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                  error_code&) {
  ParsedRequest::Span n = keep(name_string);
  ParsedRequest::Span v = keep(value);
  into_.fields.emplace_back(n, v);
  if (name == http::field::expect && boost::beast::iequals(value, "100-continue")) {
    into_.expect_continue = true;
  }
}

void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const& content_length,
                                      error_code&) {
  // Beast has already refused a length over the body limit.
  if (content_length) into_.body.reserve(static_cast<std::size_t>(*content_length));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  into_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  into_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace tellovarix::server
