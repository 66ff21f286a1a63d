// A blocking TLS client for tests against a real listener on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace tellovarix::server::testing {

// A port nobody listens on at the moment of asking.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Connects to 127.0.0.1:port, retrying for up to five seconds while nothing listens.
inline int ConnectTo(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

class TLSClient {
 public:
  explicit TLSClient(int port) : fd_(ConnectTo(port)) {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TLSClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ::close(fd_);
  }
  TLSClient(const TLSClient&) = delete;
  TLSClient& operator=(const TLSClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
  }
  // Reads until `count` whole answers with Content-Length bodies have arrived, the
  // stream ends or `limit` passes, and returns everything read.
  std::string ReadAnswers(int count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    timeval tv{0, 200 * 1000};  // lets the loop look at the clock while nothing comes
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (countAnswers(data_) < count && std::chrono::steady_clock::now() < deadline) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        data_.append(buf, static_cast<std::size_t>(n));
      } else if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) {
        break;
      }
    }
    return data_;
  }

 private:
  static int countAnswers(const std::string& data) {
    int answers = 0;
    std::size_t pos = 0;
    while (true) {
      std::size_t head_end = data.find("\r\n\r\n", pos);
      if (head_end == std::string::npos) return answers;
      std::size_t cl = data.find("Content-Length: ", pos);
      std::size_t length = 0;
      if (cl != std::string::npos && cl < head_end) length = std::stoul(data.substr(cl + 16));
      if (data.size() < head_end + 4 + length) return answers;
      ++answers;
      pos = head_end + 4 + length;
    }
  }

  SSL_CTX* ctx_ = SSL_CTX_new(TLS_client_method());
  SSL* ssl_ = nullptr;
  int fd_;
  bool connected_ = false;
  std::string data_;  // everything read so far
};

}  // namespace tellovarix::server::testing
