// TLS over a non-blocking TCP socket, with OpenSSL reading and writing the socket
// itself. Asio's ssl::stream keeps two 17 KB buffers of its own per connection and
// feeds OpenSSL through a BIO pair that holds another 17 KB each way, all for the
// connection's whole life: some 68 KB for a connection that sends nothing. Here
// OpenSSL's record buffers are the only ones, and SSL_MODE_RELEASE_BUFFERS frees
// them whenever nothing is in flight, so an idle TLS connection costs a few KB.
// Internal to the connection; pulls in Asio and OpenSSL headers.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <utility>

namespace tellovarix::server {

class TLSSocket {
 public:
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  // REQUIRES: `socket` is open; `ctx` outlives this object.
  TLSSocket(tcp::socket socket, SSL_CTX* ctx) : socket_(std::move(socket)), ssl_(SSL_new(ctx)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
    if (ssl_ != nullptr) {
      SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                             SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
      SSL_set_accept_state(ssl_);
    }
  }
  ~TLSSocket() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  TLSSocket(const TLSSocket&) = delete;
  TLSSocket& operator=(const TLSSocket&) = delete;

  tcp::socket& next_layer() { return socket_; }
  SSL* native_handle() { return ssl_; }

  // Each operation completes through the socket's executor, never inside the call.
  template <class Handler>
  void AsyncHandshake(Handler handler) {
    run(
        [this](std::size_t& n) {
          n = 0;
          return SSL_do_handshake(ssl_);
        },
        std::move(handler));
  }

  template <class Handler>
  void AsyncReadSome(void* data, std::size_t size, Handler handler) {
    run([this, data, size](std::size_t& n) { return SSL_read_ex(ssl_, data, size, &n); },
        std::move(handler));
  }

  // Writes all of `first` and then all of `second` (which may be empty).
  template <class Handler>
  void AsyncWrite(std::string_view first, std::string_view second, Handler handler) {
    writeFrom(first, second, 0, std::move(handler));
  }

  // Sends close_notify and waits for the peer's (the caller's deadline bounds the wait).
  template <class Handler>
  void AsyncShutdown(Handler handler) {
    run(
        [this](std::size_t& n) {
          n = 0;
          int r = SSL_shutdown(ssl_);
          return r == 0 ? SSL_shutdown(ssl_) : r;
        },
        [handler = std::move(handler)](error_code ec, std::size_t) mutable { handler(ec); });
  }

 private:
  template <class Handler>
  void writeFrom(std::string_view first, std::string_view second, std::size_t done,
                 Handler handler) {
    if (first.empty()) {
      if (second.empty()) {
        return complete(std::move(handler), error_code(), done);
      }
      first = second;
      second = {};
    }
    run([this,
         first](std::size_t& n) { return SSL_write_ex(ssl_, first.data(), first.size(), &n); },
        [this, first, second, done, handler = std::move(handler)](error_code ec,
                                                                  std::size_t n) mutable {
          if (ec) return handler(ec, done + n);
          writeFrom(first.substr(n), second, done + n, std::move(handler));
        });
  }

  // Runs one OpenSSL call until it succeeds or fails, waiting on the socket whenever
  // OpenSSL wants to read or write it.
  template <class Op, class Handler>
  void run(Op op, Handler handler) {
    ERR_clear_error();
    std::size_t n = 0;
    errno = 0;
    const int r = op(n);
    const int sys_errno = errno;
    if (r > 0) return complete(std::move(handler), error_code(), n);
    const int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      socket_.async_wait(
          err == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
          [this, op = std::move(op), handler = std::move(handler)](error_code ec) mutable {
            if (ec) return handler(ec, 0);
            run(std::move(op), std::move(handler));
          });
      return;
    }
    complete(std::move(handler), failure(err, sys_errno), 0);
  }

  // The error as Asio's own TLS stream reports it, so that log texts stay the same.
  error_code failure(int ssl_error, int sys_errno) {
    namespace asio = boost::asio;
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    const unsigned long queued = ERR_get_error();
    if (ssl_error == SSL_ERROR_SYSCALL && queued == 0) {
      // The peer closed without close_notify (no errno), or the socket failed.
      if (sys_errno == 0) return asio::ssl::error::stream_truncated;
      return error_code(sys_errno, asio::error::get_system_category());
    }
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      return asio::ssl::error::stream_truncated;
    }
    return error_code(static_cast<int>(queued), asio::error::get_ssl_category());
  }

  template <class Handler>
  void complete(Handler handler, error_code ec, std::size_t n) {
    boost::asio::post(socket_.get_executor(),
                      [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
  }

  tcp::socket socket_;
  SSL* ssl_;
};

}  // namespace tellovarix::server
