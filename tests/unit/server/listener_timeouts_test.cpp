// The listener's deadlines, against a real listener in a child process with short
// limits: the handshake and first head share one deadline, a keep-alive connection
// gets the longer idle allowance after each answer, a slow head is cut off, and
// accepting pauses at the connection cap until a connection closes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "server/listener.h"
#include "server/router.h"
#include "tls_client.h"

namespace tellovarix::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testing::ConnectTo;
using testing::FreePort;

// Seconds until the server closes `fd` (reads until EOF or error), at most `limit`.
double secondsUntilClosed(int fd, std::chrono::seconds limit) {
  auto start = Clock::now();
  char buf[4096];
  while (Clock::now() - start < limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class ListenerTimeouts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() /
           ("listener-timeouts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout " +
        (dir_ / "k.pem").string() + " -out " + (dir_ / "c.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    port_ = FreePort();
    child_ = ::fork();
    if (child_ == 0) {
      Router router;
      router.GET("/health", {[](Context& c) { c.JSON(200, R"({"ok":true})"); }});
      ListenerLimits limits;
      limits.handshake_and_head = 1s;
      limits.idle = 3s;
      limits.max_connections = 2;
      ServeHTTPS(std::to_string(port_), (dir_ / "c.pem").string(), (dir_ / "k.pem").string(),
                 router, limits);
      ::_exit(1);
    }
    ::close(ConnectTo(port_));  // wait until it listens
  }
  static void TearDownTestSuite() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // A TLS client on a fresh connection; REQUIRES: the handshake succeeds.
  struct Client {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    int fd = -1;
    explicit Client(int port) {
      fd = ConnectTo(port);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      EXPECT_EQ(SSL_connect(ssl), 1);
    }
    ~Client() {
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      ::close(fd);
    }
    void Send(const std::string& text) {
      ASSERT_EQ(SSL_write(ssl, text.data(), static_cast<int>(text.size())),
                static_cast<int>(text.size()));
    }
    std::string ReadSome() {
      char buf[4096];
      int n = SSL_read(ssl, buf, sizeof buf);
      return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // Seconds until the server ends the TLS stream.
    double SecondsUntilClosed(std::chrono::seconds limit) {
      auto start = Clock::now();
      char buf[256];
      while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && SSL_read(ssl, buf, sizeof buf) <= 0) break;
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
  };

  static inline std::filesystem::path dir_;
  static inline int port_ = 0;
  static inline pid_t child_ = -1;
};

TEST_F(ListenerTimeouts, SilentConnectionIsClosedAtTheHandshakeDeadline) {
  int fd = ConnectTo(port_);
  double s = secondsUntilClosed(fd, 10s);
  ::close(fd);
  EXPECT_GT(s, 0.8);
  EXPECT_LT(s, 2.5);
}

TEST_F(ListenerTimeouts, HeadMustFollowTheHandshakeWithinTheSameDeadline) {
  Client c(port_);
  c.Send("GET /health HTTP/1.1\r\nHost: a\r\n");  // never finished
  double s = c.SecondsUntilClosed(10s);
  EXPECT_GT(s, 0.5);
  EXPECT_LT(s, 2.5);
}

TEST_F(ListenerTimeouts, UnfinishedRequestIsRefusedWith408AtItsDeadline) {
  for (std::string partial : {"GET /health HTTP/1.1\r\nHost: a\r\n",
                              "POST /api/auth/login HTTP/1.1\r\nContent-Length: 10\r\n\r\n{"}) {
    Client c(port_);
    c.Send(partial);
    auto start = Clock::now();
    std::string answer = c.ReadSome();
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << partial << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_GT(s, 0.5);
    EXPECT_LT(s, 4.0);  // the body has the idle allowance (3 s)
  }
}

TEST_F(ListenerTimeouts, KeepAliveConnectionGetsTheIdleAllowanceAfterEachAnswer) {
  Client c(port_);
  for (int i = 0; i < 2; ++i) {
    c.Send("GET /health HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(c.ReadSome().find("200 OK"), std::string::npos);
    std::this_thread::sleep_for(1500ms);  // longer than the head deadline, shorter than idle
  }
  double s = c.SecondsUntilClosed(10s);  // 1.5 s of the 3 s idle allowance are gone
  EXPECT_GT(s, 1.0);
  EXPECT_LT(s, 3.0);
}

TEST_F(ListenerTimeouts, AcceptingPausesAtTheConnectionCap) {
  int first = ConnectTo(port_);   // two silent connections fill the cap of 2 until
  int second = ConnectTo(port_);  // the handshake deadline closes them after 1 s
  std::this_thread::sleep_for(100ms);
  auto start = Clock::now();
  Client third(port_);  // queued by the kernel, accepted only when a slot frees
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GT(waited, 0.6);
  EXPECT_LT(waited, 3.0);
  third.Send("GET /health HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(third.ReadSome().find("200 OK"), std::string::npos);
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace tellovarix::server
