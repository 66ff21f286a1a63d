// Beast's HTTP/1.1 request parser feeding a per-connection store that is reused from
// request to request: the head's strings are copied back to back into one string and
// the body into another, so a keep-alive connection parses without allocating once
// its buffers have grown, and the views handed to handlers stay valid while the
// connection's read buffer moves.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tellovarix::server {

// One request as parsed. Offsets point into `head`.
struct ParsedRequest {
  struct Span {
    std::uint32_t offset = 0, length = 0;
  };
  std::string head;
  Span method, target;
  std::vector<std::pair<Span, Span>> fields;  // name, value in arrival order
  std::string body;
  int version = 11;
  bool expect_continue = false;

  std::string_view View(Span s) const { return std::string_view(head).substr(s.offset, s.length); }
  // Forgets the previous request but keeps the memory (unless it grew unusually large).
  void Clear();
};

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // REQUIRES: `into` outlives the parser; it is cleared here.
  RequestParser(ParsedRequest& into, std::uint32_t max_header_bytes, std::uint64_t max_body_bytes);

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  ParsedRequest::Span keep(string_view s);

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const& content_length,
                         error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  ParsedRequest& into_;
};

}  // namespace tellovarix::server
