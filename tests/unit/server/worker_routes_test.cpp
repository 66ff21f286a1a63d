// Requests through worker routes, against a real listener in a child process with one
// worker and a queue of one: pipelined requests answer in order, a chunked body is
// accepted, a handler's error reaches the request log, and a full queue answers 503.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/listener.h"
#include "server/middleware.h"
#include "server/router.h"
#include "tls_client.h"

namespace tellovarix::server {
namespace {

using testing::TLSClient;

class WorkerRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("worker-routes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -keyout " +
        (dir_ / "k.pem").string() + " -out " + (dir_ / "c.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(::pipe(started_), 0);
    ASSERT_EQ(::pipe(release_), 0);
    port_ = testing::FreePort();
    child_ = ::fork();
    if (child_ == 0) serve();
    ::close(testing::ConnectTo(port_));  // wait until it listens
  }
  static void TearDownTestSuite() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  [[noreturn]] static void serve() {
    const int log_fd = ::open((dir_ / "requests.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Router router;
    router.Use(RequestLogger(log_fd, false));
    router.GET("/health", {[](Context& c) { c.JSON(200, R"({"ok":true})"); }});
    // Holds the one worker until the test writes a byte to the release pipe.
    router.GET("/hold", {[](Context& c) {
                 char byte = 'x';
                 (void)!::write(started_[1], &byte, 1);
                 (void)!::read(release_[0], &byte, 1);
                 c.Data(200, "text/plain", "held");
               }},
               Offload::kWorker);
    router.GET("/query", {[](Context& c) { c.Data(200, "text/plain", std::string(c.RawQuery())); }},
               Offload::kWorker);
    router.POST("/echo", {[](Context& c) { c.Data(200, "text/plain", std::string(c.Body())); }},
                Offload::kWorker);
    router.GET("/fail", {[](Context& c) {
                 c.AddError("store went away");
                 c.JSON(500, R"({"error":"Internal error"})");
               }},
               Offload::kWorker);
    ListenerLimits limits;
    limits.worker_threads = 1;
    limits.worker_queue = 1;
    ServeHTTPS(std::to_string(port_), (dir_ / "c.pem").string(), (dir_ / "k.pem").string(), router,
               limits);
    ::_exit(1);
  }

  static std::string requestLog() {
    std::ifstream in(dir_ / "requests.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline std::filesystem::path dir_;
  static inline int port_ = 0;
  static inline pid_t child_ = -1;
  static inline int started_[2] = {-1, -1};
  static inline int release_[2] = {-1, -1};
};

TEST_F(WorkerRoutes, PipelinedRequestsAnswerInOrder) {
  TLSClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.Send("GET /query?n=1 HTTP/1.1\r\nHost: a\r\n\r\n"
                  "GET /health HTTP/1.1\r\nHost: a\r\n\r\n"
                  "GET /query?n=2 HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string answers = client.ReadAnswers(3);
  const std::size_t first = answers.find("\r\n\r\nn=1");
  const std::size_t second = answers.find("\r\n\r\n{\"ok\":true}");
  const std::size_t third = answers.find("\r\n\r\nn=2");
  ASSERT_NE(first, std::string::npos) << answers;
  ASSERT_NE(second, std::string::npos) << answers;
  ASSERT_NE(third, std::string::npos) << answers;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST_F(WorkerRoutes, AcceptsAChunkedBody) {
  TLSClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(
      client.Send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"));
  const std::string answer = client.ReadAnswers(1);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello, world")) << answer;
}

TEST_F(WorkerRoutes, AHandlersErrorReachesTheRequestLog) {
  TLSClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /fail HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.ReadAnswers(1).rfind("HTTP/1.1 500 ", 0), 0u);
  // The line is written before the answer, so it is in the file by now.
  const std::string log = requestLog();
  const std::size_t line = log.find("| 500 |");
  ASSERT_NE(line, std::string::npos) << log;
  EXPECT_NE(log.find("\"/fail\"\nError #01: store went away\n", line), std::string::npos) << log;
}

TEST_F(WorkerRoutes, AFullQueueAnswers503ServerBusy) {
  const std::string hold = "GET /hold HTTP/1.1\r\nHost: a\r\n\r\n";
  TLSClient holding(port_), queued(port_), refused(port_);
  ASSERT_TRUE(holding.connected() && queued.connected() && refused.connected());
  ASSERT_TRUE(holding.Send(hold));
  char byte = 0;
  ASSERT_EQ(::read(started_[0], &byte, 1), 1);  // the one worker is busy now
  ASSERT_TRUE(queued.Send(hold));
  // The second request takes the queue's one place; give its connection time to get
  // there, since the two connections may be served by different I/O threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(refused.Send(hold));
  const std::string busy = refused.ReadAnswers(1, std::chrono::seconds(5));
  EXPECT_EQ(busy.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy;
  EXPECT_TRUE(busy.ends_with("\r\n\r\n{\"error\":\"Server busy\"}")) << busy;

  const char go[2] = {'g', 'g'};
  ASSERT_EQ(::write(release_[1], go, 2), 2);
  EXPECT_TRUE(holding.ReadAnswers(1).ends_with("\r\n\r\nheld"));
  EXPECT_TRUE(queued.ReadAnswers(1).ends_with("\r\n\r\nheld"));
  // A refused request does not end the connection: the next one is served.
  ASSERT_TRUE(refused.Send("GET /health HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(refused.ReadAnswers(2).ends_with("\r\n\r\n{\"ok\":true}"));
}

}  // namespace
}  // namespace tellovarix::server
