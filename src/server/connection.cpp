#include "server/connection.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "server/middleware.h"
#include "server/request_parser.h"
#include "server/response_writer.h"
#include "server/router.h"
#include "server/stream.h"
#include "server/tls_socket.h"
#include "server/url_text.h"
#include "server/worker_pool.h"

namespace tellovarix::server {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// One TLS record's worth of plaintext per read.
constexpr std::size_t kReadChunk = 16 * 1024;
// Bodies up to this size are copied behind the head so the answer leaves in one TLS
// record and one send; larger ones go out from the handler's buffer.
constexpr std::size_t kCopyBodyUpTo = 16 * 1024;
// A file body is read and sent this much at a time.
constexpr std::size_t kFileChunk = 64 * 1024;
// How long a closing connection waits for the peer's close_notify.
constexpr auto kShutdownGrace = std::chrono::seconds(5);
// Answer and head buffers larger than this are given back when a connection goes idle.
constexpr std::size_t kKeepWhileIdle = 4 * 1024;

constexpr std::string_view kPlainHTTPAnswer =
    "HTTP/1.0 400 Bad Request\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// IPv4 clients reach the dual-stack socket as ::ffff:a.b.c.d; people expect a.b.c.d.
asio::ip::address plainAddress(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

std::string endpointText(const tcp::endpoint& ep) {
  asio::ip::address a = plainAddress(ep.address());
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ConnectionShared& shared)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        limits_(shared.limits),
        tick_(std::min<Clock::duration>(limits_.handshake_and_head, limits_.idle)),
        buffer_(limits_.max_header_bytes + kReadChunk) {}

  ~Connection() {
    if (source_) source_->Detach();
    shared_.on_close();
  }

  void Start() {
    error_code ec;
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (ec) return;  // the peer left before we looked
    tcp::endpoint local = socket_.local_endpoint(ec);
    peer_text_ = endpointText(peer);
    local_text_ = ec ? std::string() : endpointText(local);
    request_.peer_address = plainAddress(peer.address()).to_string();
    request_.trusted_proxies = shared_.trusted_proxies;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.set_option(asio::socket_base::keep_alive(true), ec);

    setDeadline(limits_.handshake_and_head);
    armTimer(std::min(deadline_, Clock::now() + tick_));
    // Nothing is allocated for the connection until its first bytes arrive: ten
    // thousand silent sockets then cost little more than their descriptors. A TLS
    // client starts with a handshake record (0x16), a plain-HTTP client with a
    // method name, which we answer in the clear.
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](error_code e) { self->onReadable(e); });
  }

 private:
  enum class Phase { kHead, kBody, kHandling, kWriting, kIdle, kClosing };

  tcp::socket& socket() { return tls_ ? tls_->next_layer() : socket_; }

  // ---- deadlines: one timer per connection, re-armed lazily. Operations only store
  // a new deadline; the timer wakes at least every `tick_` and closes the socket once
  // the deadline has passed, so the hot path never touches the timer queue.
  void setDeadline(Clock::duration d) { deadline_ = Clock::now() + d; }

  void armTimer(Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([weak = weak_from_this()](error_code ec) {
      if (ec) return;  // re-armed or the connection is gone
      if (auto self = weak.lock()) self->onTimer();
    });
  }

  void onTimer() {
    if (closed_) return;
    Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      timed_out_ = true;
      // A request that started but did not finish in time is refused with 408 (and
      // logged like any answer); the write gets a short grace of its own.
      if (tls_ && (phase_ == Phase::kHead || phase_ == Phase::kBody) && request_started_) {
        socket().cancel();  // ends the pending read; onRead sees the time-out
        deadline_ = now + kShutdownGrace;
        armTimer(deadline_);
        return;
      }
      close();
      return;
    }
    armTimer(std::min(deadline_, now + tick_));
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    if (source_) {
      source_->Detach();
      source_.reset();
    }
    error_code ignored;
    socket().close(ignored);
    timer_.cancel();
  }

  // ---- the one failure path: every error that ends a connection comes here, and
  // this decides what an operator sees. The normal ends of a connection (the peer
  // closed, a keep-alive wait ran out, our own close) stay quiet; everything else
  // is logged on standard error, once.
  void fail(error_code ec, std::string_view what) {
    const bool ended_by_peer = ec == asio::error::eof || ec == ssl::error::stream_truncated ||
                               ec == asio::error::connection_reset ||
                               ec == asio::error::broken_pipe;
    if (what == "handshake") {
      std::string reason;
      if (timed_out_) {
        reason = "read tcp " + local_text_ + "->" + peer_text_ + ": i/o timeout";
      } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        reason = "EOF";
      } else {
        reason = text::LowerFirst(ec.message());
      }
      logHandshakeError(reason);
    } else if (what == "write") {
      // The peer left while its answer was on the way: the fault report names the
      // request, as recovery does for a handler that finds the connection broken.
      if (request_ready_ &&
          (ec == asio::error::broken_pipe || ec == asio::error::connection_reset)) {
        ReportBrokenConnection("write tcp " + local_text_ + "->" + peer_text_ +
                                   ": write: " + text::LowerFirst(ec.message()),
                               request_);
      } else if (!ended_by_peer && !timed_out_ && !closed_) {
        logFailure(what, ec);
      }
    } else if (what == "drain" || what == "shutdown") {
      // The answer is out; whatever the peer does now changes nothing.
    } else if (!ended_by_peer && !timed_out_ && !closed_ && ec != asio::error::operation_aborted) {
      logFailure(what, ec);
    }
    close();
  }

  void logFailure(std::string_view what, const error_code& ec) {
    log::Line("http: " + std::string(what) + " tcp " + local_text_ + "->" + peer_text_ + ": " +
              text::LowerFirst(ec.message()));
  }

  // ---- before TLS
  void onReadable(error_code ec) {
    if (ec) return fail(ec, "handshake");
    // Peeked, not read: the TLS layer reads the whole ClientHello from the socket.
    unsigned char first = 0;
    std::size_t n = socket_.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    if (ec) return fail(ec, "handshake");
    if (n == 0) return fail(asio::error::eof, "handshake");
    if (first == 0x16) {
      tls_.emplace(std::move(socket_), shared_.tls.native_handle());
      tls_->AsyncHandshake(
          [self = shared_from_this()](error_code e, std::size_t) { self->onHandshake(e); });
      return;
    }
    if (first >= 'A' && first <= 'Z') {
      asio::async_write(socket_, asio::buffer(kPlainHTTPAnswer),
                        [self = shared_from_this()](error_code e, std::size_t) {
                          if (e) return self->fail(e, "write");
                          self->drainAndClose();
                        });
      return;
    }
    logHandshakeError("tls: first record does not look like a TLS handshake");
    close();
  }

  // Half-closes and reads what the client still sends, so that closing with unread
  // data does not reset the connection before the client has read our answer.
  void drainAndClose() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    deadline_ = Clock::now() + kShutdownGrace;
    armTimer(deadline_);
    drain();
  }

  void drain() {
    buffer_.clear();
    socket().async_read_some(buffer_.prepare(kReadChunk),
                             [self = shared_from_this()](error_code e, std::size_t) {
                               if (e) return self->fail(e, "drain");
                               self->drain();
                             });
  }

  void logHandshakeError(std::string_view reason) {
    log::Line("http: TLS handshake error from " + peer_text_ + ": " + std::string(reason));
  }

  void onHandshake(error_code ec) {
    if (ec) return fail(ec, "handshake");
    phase_ = Phase::kHead;  // the first head shares the handshake's deadline
    startRequest();
  }

  // ---- reading a request
  void startRequest() {
    parser_.emplace(parsed_, static_cast<std::uint32_t>(limits_.max_header_bytes),
                    limits_.max_body_bytes);
    continue_sent_ = false;
    request_ready_ = false;
    request_started_ = buffer_.size() > 0;
    if (phase_ == Phase::kIdle && buffer_.size() > 0) {
      phase_ = Phase::kHead;
      setDeadline(limits_.handshake_and_head);
    }
    parseBuffered();
  }

  void parseBuffered() {
    while (buffer_.size() > 0) {
      error_code ec;
      std::size_t n = parser_->put(buffer_.data(), ec);
      buffer_.consume(n);
      if (ec == http::error::need_more) break;
      if (ec) return rejectRequest(ec);
      if (parser_->is_done()) return handleRequest();
      if (n == 0) break;
    }
    if (phase_ == Phase::kHead && parser_->is_header_done()) {
      // The body gets the idle allowance: a 1 MiB upload on a slow link needs it.
      phase_ = Phase::kBody;
      setDeadline(limits_.idle);
      if (parsed_.expect_continue && parsed_.version >= 11 && !continue_sent_) {
        continue_sent_ = true;
        tls_->AsyncWrite(kContinue, {}, [self = shared_from_this()](error_code e, std::size_t) {
          if (e) return self->fail(e, "write");
          self->readMore();
        });
        return;
      }
    }
    readMore();
  }

  // True when the TLS layer holds bytes that a wait on the socket would not see
  // (decrypted data not yet read, or a record read but not yet decrypted).
  bool tlsHasBuffered() { return SSL_has_pending(tls_->native_handle()) == 1; }

  void readMore() {
    // Before a request starts a connection holds no read buffer: it waits for the
    // socket to become readable and takes the buffer then (the TLS layer frees its
    // own buffers while idle).
    const bool waiting = phase_ == Phase::kIdle || (phase_ == Phase::kHead && !request_started_);
    if (buffer_.size() == 0 && waiting && !tlsHasBuffered()) {
      releaseIdleMemory();
      tls_->next_layer().async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](error_code e) {
                                      if (e) return self->onRead(e, 0);
                                      self->readSome();
                                    });
      return;
    }
    readSome();
  }

  void readSome() {
    std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return rejectRequest(http::error::header_limit);
    auto space = buffer_.prepare(std::min(room, kReadChunk));
    tls_->AsyncReadSome(
        space.data(), space.size(),
        [self = shared_from_this()](error_code e, std::size_t n) { self->onRead(e, n); });
  }

  // Buffers that grew for one request are not kept for a connection that may stay
  // silent for minutes.
  void releaseIdleMemory() {
    buffer_.shrink_to_fit();
    if (out_.capacity() > kKeepWhileIdle) std::string().swap(out_);
    if (response_.body.capacity() > kKeepWhileIdle) std::string().swap(response_.body);
    if (parsed_.head.capacity() > kKeepWhileIdle) std::string().swap(parsed_.head);
    if (parsed_.body.capacity() > kKeepWhileIdle) std::string().swap(parsed_.body);
  }

  void onRead(error_code ec, std::size_t n) {
    if (ec) {
      if (timed_out_ && request_started_ && (phase_ == Phase::kHead || phase_ == Phase::kBody)) {
        return refuse(408, "application/json; charset=utf-8", R"({"error":"Request timeout"})");
      }
      return fail(ec, "read");
    }
    buffer_.commit(n);
    if (n > 0) request_started_ = true;
    if (phase_ == Phase::kIdle) {
      phase_ = Phase::kHead;
      setDeadline(limits_.handshake_and_head);
    }
    parseBuffered();
  }

  // A request the parser refused: answered and the connection closed, since the
  // rest of the stream cannot be trusted to start a new request.
  void rejectRequest(error_code ec) {
    if (ec == http::error::header_limit) {
      return refuse(431, "application/json; charset=utf-8",
                    R"({"error":"Request header fields too large"})");
    }
    if (ec == http::error::body_limit) {
      return refuse(413, "application/json; charset=utf-8",
                    R"({"error":"Request body too large"})");
    }
    refuse(400, "text/plain; charset=utf-8", "400 Bad Request");
  }

  // An answer given before the router saw the request. It gets a request-log line
  // like any other answer, so a flood of refusals shows in the log; the method and
  // path are logged as far as the parser got.
  void refuse(int status, std::string_view content_type, std::string_view body) {
    RequestLogEntry entry;
    entry.finished = std::chrono::system_clock::now();
    entry.status = status;
    const bool head_known = parser_ && parser_->got_some() && parsed_.method.length > 0;
    std::string path;
    if (head_known) {
      entry.method = parsed_.View(parsed_.method);
      std::string_view target = parsed_.View(parsed_.target);
      path.assign(target.substr(0, target.find('?')));
    }
    entry.path = path;
    std::string client = request_.peer_address;
    entry.client_ip = client;
    WriteRequestLog(entry);
    answerAndClose(status, content_type, body);
  }

  void answerAndClose(int status, std::string_view content_type, std::string_view body) {
    resetResponse();
    response_.status = status;
    response_.headers.emplace_back("Content-Type", content_type);
    response_.body.assign(body);
    keep_alive_ = false;
    head_request_ = false;
    writeResponse();
  }

  // ---- handling
  void resetResponse() {
    response_.status = 200;
    response_.headers.clear();
    response_.body.clear();
    response_.file.reset();
    response_.written = false;
    response_.stream.reset();
  }

  // Views into parsed_, valid until the next request starts.
  bool fillRequest() {
    const ParsedRequest& p = parsed_;
    request_.method = p.View(p.method);
    request_.target = p.View(p.target);
    std::string_view path = request_.target;
    // Absolute form ("http://host/path") as proxies send it: route on the path.
    if (!path.empty() && path[0] != '/') {
      std::size_t scheme = path.find("://");
      if (scheme != std::string_view::npos) {
        std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      }
    }
    std::size_t q = path.find('?');
    request_.raw_path = path.substr(0, q);
    request_.raw_query = q == std::string_view::npos ? std::string_view() : path.substr(q + 1);
    std::optional<std::string> decoded = PercentDecodePath(request_.raw_path);
    if (!decoded) return false;
    request_.path = std::move(*decoded);
    request_.headers.clear();
    for (const auto& [name, value] : p.fields)
      request_.headers.emplace_back(p.View(name), p.View(value));
    request_.body = p.body;
    return true;
  }

  void handleRequest() {
    phase_ = Phase::kHandling;
    deadline_ = Clock::time_point::max();  // handlers are not the client's time
    keep_alive_ = parser_->keep_alive();
    if (!fillRequest()) {
      return refuse(400, "text/plain; charset=utf-8", "400 Bad Request: invalid URL escape");
    }
    request_ready_ = true;
    head_request_ = request_.method == "HEAD";
    resetResponse();

    Dispatch dispatch = shared_.router.Resolve(request_);
    if (dispatch.offload == Offload::kInline) {
      runChain(dispatch);
      return writeResponse();
    }
    auto self = shared_from_this();
    bool queued = shared_.pools.For(dispatch.offload).TrySubmit([self, dispatch]() mutable {
      self->runChain(dispatch);
      asio::post(self->socket().get_executor(), [self] { self->writeResponse(); });
    });
    if (!queued) {
      // The pool for this kind of work is full: the client is told at once. Logged
      // like any answer, the route's own middleware never ran.
      request_ready_ = false;
      std::string client = ClientAddress(request_);
      RequestLogEntry entry{std::chrono::system_clock::now(),
                            503,
                            {},
                            client,
                            request_.method,
                            request_.path,
                            request_.raw_query,
                            nullptr};
      WriteRequestLog(entry);
      response_.status = 503;
      response_.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
      response_.body = R"({"error":"Server busy"})";
      writeResponse();
    }
  }

  // The router's recovery middleware answers faults of handlers; this only catches
  // what escapes the middleware itself, so one bad request cannot end the process.
  void runChain(Dispatch& dispatch) {
    try {
      Context ctx(request_, response_);
      Router::Run(ctx, dispatch);
    } catch (const std::exception& e) {
      log::Line("http: panic serving " + peer_text_ + ": " + e.what());
      resetResponse();
      response_.status = 500;
    } catch (...) {
      log::Line("http: panic serving " + peer_text_ + ": unknown exception");
      resetResponse();
      response_.status = 500;
    }
  }

  // ---- answering
  void writeResponse() {
    if (response_.stream) return startStream();
    const bool refusal_after_timeout = timed_out_;
    phase_ = Phase::kWriting;
    if (!refusal_after_timeout) setDeadline(limits_.idle);
    out_.clear();
    WireOptions options{parsed_.version, keep_alive_, head_request_};
    bool body_follows = AppendResponseHead(response_, options, out_);
    auto self = shared_from_this();
    auto done = [self](error_code e, std::size_t) { self->onWrite(e); };
    if (body_follows && response_.file) {
      tls_->AsyncWrite(out_, {}, [self](error_code e, std::size_t) {
        if (e) return self->onWrite(e);
        self->sendFile(0);
      });
      return;
    }
    if (body_follows && response_.body.size() <= kCopyBodyUpTo) {
      out_ += response_.body;
      body_follows = false;
    }
    tls_->AsyncWrite(out_, body_follows ? std::string_view(response_.body) : std::string_view(),
                     std::move(done));
  }

  // ---- a streamed answer: the head, then pieces as the source has them. Chunked
  // on HTTP/1.1; on HTTP/1.0 the body simply runs until the connection closes.
  // Either way the connection closes after the stream, so that the read which
  // watches for the peer leaving never meets the next request's reads.
  void startStream() {
    phase_ = Phase::kWriting;
    source_ = std::move(response_.stream);
    chunked_ = parsed_.version >= 11;
    keep_alive_ = false;
    out_.clear();
    WireOptions options{parsed_.version, keep_alive_, false};
    options.streaming = true;
    AppendResponseHead(response_, options, out_);
    writeStreamPiece();
  }

  void writeStreamPiece() {
    stream_writing_ = true;
    setDeadline(limits_.idle);  // a reader that takes nothing for this long is gone
    tls_->AsyncWrite(out_, {}, [self = shared_from_this()](error_code e, std::size_t) {
      self->onStreamWrite(e);
    });
  }

  void onStreamWrite(error_code ec) {
    stream_writing_ = false;
    if (ec || !source_) return close();
    deadline_ = Clock::time_point::max();  // between pieces, the source keeps time
    if (stream_finished_) return close();
    if (!stream_attached_) {
      stream_attached_ = true;
      auto executor = socket().get_executor();
      source_->Attach([weak = weak_from_this(), executor] {
        asio::post(executor, [weak] {
          if (auto self = weak.lock()) self->onStreamWake();
        });
      });
      watchPeer();
    }
    pumpStream();
  }

  void onStreamWake() {
    if (closed_ || !source_) return;
    // A reader the source gave up on is closed at once, even mid-write.
    if (stream_writing_) {
      if (source_->Aborted()) close();
      return;
    }
    pumpStream();
  }

  void pumpStream() {
    if (closed_ || stream_writing_ || !source_) return;
    piece_.clear();
    const StreamSource::State state = source_->Pull(piece_);
    if (state == StreamSource::State::kAborted) return close();
    out_.clear();
    if (!piece_.empty()) {
      if (chunked_) {
        char size[20];
        int n = std::snprintf(size, sizeof size, "%zx\r\n", piece_.size());
        out_.append(size, static_cast<std::size_t>(n)).append(piece_).append("\r\n");
      } else {
        out_.swap(piece_);
      }
    }
    if (state == StreamSource::State::kEnded) {
      stream_finished_ = true;
      if (chunked_) out_ += "0\r\n\r\n";
      if (out_.empty()) return close();
    }
    if (!out_.empty()) writeStreamPiece();
  }

  // The only read while streaming: it sees the peer leave. What a client sends
  // meanwhile is dropped; the connection closes after the stream anyway.
  void watchPeer() {
    buffer_.clear();
    auto space = buffer_.prepare(kReadChunk);
    tls_->AsyncReadSome(space.data(), space.size(),
                        [self = shared_from_this()](error_code e, std::size_t) {
                          if (e) return self->close();
                          self->watchPeer();
                        });
  }

  // A file body goes out one chunk at a time from the same buffer. Reading a chunk
  // of a local file blocks this thread only briefly; the file was written just
  // before (an export) or is read sequentially (an archive).
  void sendFile(std::uint64_t sent) {
    const FileBody& file = *response_.file;
    if (sent >= file.size()) {
      std::vector<char>().swap(file_chunk_);  // an idle connection keeps no chunk
      return onWrite({});
    }
    file_chunk_.resize(kFileChunk);
    const std::uint64_t want = std::min<std::uint64_t>(kFileChunk, file.size() - sent);
    ssize_t n;
    do {
      n = ::pread(file.fd(), file_chunk_.data(), want, static_cast<off_t>(sent));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // The file shrank or failed under us: the length is already promised, so the
      // only honest end is to drop the connection.
      log::Line("http: file answer to " + peer_text_ + " ended early");
      return close();
    }
    tls_->AsyncWrite(std::string_view(file_chunk_.data(), static_cast<std::size_t>(n)), {},
                     [self = shared_from_this(), sent, n](error_code e, std::size_t) {
                       if (e) return self->onWrite(e);
                       self->setDeadline(self->limits_.idle);
                       self->sendFile(sent + static_cast<std::uint64_t>(n));
                     });
  }

  void onWrite(error_code ec) {
    if (ec) return fail(ec, "write");
    if (!keep_alive_) return shutdown();
    phase_ = Phase::kIdle;
    setDeadline(limits_.idle);
    startRequest();
  }

  void shutdown() {
    phase_ = Phase::kClosing;
    deadline_ = Clock::now() + kShutdownGrace;
    armTimer(deadline_);
    tls_->AsyncShutdown([self = shared_from_this()](error_code e) {
      if (e) return self->fail(e, "shutdown");
      self->close();
    });
  }

  tcp::socket socket_;  // until the first bytes show TLS; then the TLS stream owns it
  std::optional<TLSSocket> tls_;
  asio::steady_timer timer_;
  ConnectionShared& shared_;
  const ListenerLimits limits_;
  const Clock::duration tick_;
  Clock::time_point deadline_{};
  boost::beast::flat_buffer buffer_;  // bytes read but not yet parsed
  ParsedRequest parsed_;              // the current request's head and body
  std::optional<RequestParser> parser_;
  Request request_;
  Response response_;
  std::string out_;                       // the answer's wire bytes, reused
  std::shared_ptr<StreamSource> source_;  // set while an answer streams
  std::string piece_;                     // the last piece pulled from source_
  bool chunked_ = false;
  bool stream_writing_ = false;
  bool stream_attached_ = false;
  bool stream_finished_ = false;
  std::vector<char> file_chunk_;  // one chunk of a file body in flight
  std::string peer_text_, local_text_;
  Phase phase_ = Phase::kHead;
  bool keep_alive_ = false;
  bool head_request_ = false;
  bool continue_sent_ = false;
  bool request_ready_ = false;    // request_ describes a request the router saw
  bool request_started_ = false;  // bytes of the current request have arrived
  bool timed_out_ = false;
  bool closed_ = false;
};

}  // namespace

void StartConnection(tcp::socket socket, ConnectionShared& shared) {
  std::make_shared<Connection>(std::move(socket), shared)->Start();
}

}  // namespace tellovarix::server
