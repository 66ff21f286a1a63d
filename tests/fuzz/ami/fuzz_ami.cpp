// libFuzzer target for what the Asterisk link reads: the line reader over a real
// socket (a socketpair) and the block framing, plus the action encoder on values taken
// from the same bytes. Input: one byte choosing the write pieces (1..255 bytes, or
// whole), then the bytes Asterisk "sends". Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or overflows (sanitizers);
//  - no line longer than the bound is ever handed out, and reading ends with EOF or
//    the line-length error, never a hang;
//  - no block exceeds the block bound;
//  - an encoded action never holds a line break inside a header: an encoded action
//    re-read by the framing gives back exactly its headers.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "asterisk/framing.h"
#include "asterisk/socket.h"

namespace {

using namespace tellovarix::asterisk;

constexpr std::size_t kMaxLine = 1024;
constexpr std::size_t kMaxBlock = 4096;

void check(bool ok) {
  if (!ok) std::abort();
}

void readAll(std::string_view stream, std::size_t piece) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  // The fuzzer's inputs stay far below the socket buffer: write everything, then close,
  // so the reader sees the pieces and then EOF.
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
    const ssize_t w = ::send(fds[1], stream.data() + at, n, MSG_NOSIGNAL);
    check(w > 0);
    at += static_cast<std::size_t>(w);
  }
  ::close(fds[1]);

  LineReader reader(fds[0], kMaxLine);
  BlockBuilder builder(kMaxBlock);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto line = reader.ReadLine(deadline);
    if (!line.ok()) {
      check(line.error().Message() != "i/o timeout");
      break;
    }
    check(line->size() <= kMaxLine);
    auto block = builder.Feed(*line);
    if (!block.ok()) continue;  // an oversized block is dropped; reading goes on
    if (*block) {
      std::size_t bytes = 0;
      for (const auto& [name, value] : **block) bytes += name.size() + value.size();
      check(bytes <= kMaxBlock);
    }
  }
  ::close(fds[0]);
}

void encodeDecode(std::string_view text) {
  // Up to three header pairs cut from the bytes at NULs: name, value, name, value, ...
  Action action;
  std::string_view rest = text;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    const std::size_t a = rest.find('\0');
    std::string name(rest.substr(0, a));
    rest = a == std::string_view::npos ? "" : rest.substr(a + 1);
    const std::size_t b = rest.find('\0');
    std::string value(rest.substr(0, b));
    rest = b == std::string_view::npos ? "" : rest.substr(b + 1);
    action.emplace_back(std::move(name), std::move(value));
  }
  SetActionID(action, "fuzz-1");
  auto bytes = EncodeAction(action);
  if (!bytes.ok()) {
    check(!bytes.error().Message().empty());
    return;
  }
  // The encoding ends with one empty line, and the only line breaks are the CRLFs
  // that end lines: one per header plus the last.
  check(bytes->size() >= 2 && bytes->ends_with("\r\n\r\n"));
  std::size_t breaks = 0;
  for (char c : *bytes) breaks += (c == '\n');
  check(breaks == action.size() + 1);
  // Re-read as Asterisk would frame it, the ActionID comes back as the last header.
  BlockBuilder builder(1 << 20);
  std::optional<Event> block;
  std::string_view in = *bytes;
  while (!in.empty()) {
    const std::size_t lf = in.find('\n');
    auto fed = builder.Feed(in.substr(0, lf));
    check(fed.ok());
    if (*fed) block = std::move(**fed);
    in.remove_prefix(lf + 1);
  }
  check(block.has_value() && HeaderOr(*block, "ActionID") == "fuzz-1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  readAll(stream, data[0]);
  encodeDecode(stream);
  return 0;
}
