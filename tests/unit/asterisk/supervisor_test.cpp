// The link after start: losses are noticed, logged once, and mended.
#include <gtest/gtest.h>

#include <mutex>

#include "test_util.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Peer;
using testing::WaitFor;

// Collects the supervisor's log lines.
struct LogSink {
  // Guards lines, which the supervisor writes from its own thread while the test reads them.
  std::mutex mu;
  std::vector<std::string> lines;
  // Replaces the log callback in o with one that captures this sink. The sink must therefore
  // outlive any client built with the returned options, as each test ensures by declaring it
  // first.
  Options Attach(Options o) {
    o.log = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
    return o;
  }
  // Returns a copy taken under the lock, so the caller can inspect it while logging goes on.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(KeepConnected, ReconnectsAfterTheConnectionIsDroppedAndLogsOnce) {
  Peer peer;
  ASSERT_TRUE(peer.Start());
  LogSink log;
  auto client = testing::ClientFor(peer, log.Attach(testing::FastOptions()));
  ASSERT_TRUE(client->Connect().ok());
  client->KeepConnected();

  // The supervisor sees EOF and dials again. That second accepted connection is what the wait
  // below looks for.
  peer.DropConnections();
  ASSERT_TRUE(WaitFor([&] { return peer.accepted() == 2 && client->IsConnected(); }));
  EXPECT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());
  // The supervisor logs after Connect returns, a moment after the link is up.
  ASSERT_TRUE(WaitFor([&] { return log.Lines().size() >= 2; }));
  // One drop gives exactly one loss line and one reconnect line, in that order.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"⚠️  AMI connection lost: EOF",
                                                   "✅ Connected to Asterisk AMI"}));
  ASSERT_TRUE(client->Disconnect().ok());
}

TEST(KeepConnected, LinkComesBackWhenThePeerReturns) {
  auto peer = std::make_unique<Peer>();
  ASSERT_TRUE(peer->Start());
  // The port is kept so the replacement peer listens where the client keeps dialing.
  const auto port = peer->port();
  LogSink log;
  auto client = testing::ClientFor(*peer, log.Attach(testing::FastOptions()));
  ASSERT_TRUE(client->Connect().ok());
  client->KeepConnected();

  peer->Stop();
  ASSERT_TRUE(WaitFor([&] { return !client->IsConnected(); }));
  auto down = client->SendAction({{"Action", "Ping"}});
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Message(), "EOF");
  // While nothing listens, the failing dials leave the client disconnected.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few refused dials
  EXPECT_FALSE(client->IsConnected());

  peer = std::make_unique<Peer>();
  ASSERT_TRUE(peer->Start(port));
  ASSERT_TRUE(WaitFor([&] { return client->IsConnected(); }));
  EXPECT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());
  ASSERT_TRUE(WaitFor([&] { return log.Lines().size() >= 2; }));
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);  // the refused dials in between are not logged
  EXPECT_EQ(lines[0], "⚠️  AMI connection lost: EOF");
  EXPECT_EQ(lines[1], "✅ Connected to Asterisk AMI");
  ASSERT_TRUE(client->Disconnect().ok());
}

TEST(KeepConnected, ConnectsLaterWhenTheFirstAttemptFailed) {
  std::uint16_t port;
  {
    // The probe is started and destroyed only to obtain a port that nothing listens on afterwards,
    // so the first Connect fails.
    Peer probe;
    ASSERT_TRUE(probe.Start());
    port = probe.port();
  }
  LogSink log;
  auto client = NewAMIClient("127.0.0.1", std::to_string(port), "tellovaami", "tellova-secret-5038",
                             log.Attach(testing::FastOptions()));
  ASSERT_FALSE(client->Connect().ok());
  client->KeepConnected();
  Peer peer;
  ASSERT_TRUE(peer.Start(port));
  ASSERT_TRUE(WaitFor([&] { return client->IsConnected(); }));
  ASSERT_TRUE(WaitFor([&] { return !log.Lines().empty(); }));
  // Only the connected line appears. There was never a link to lose, so no loss line is written.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"✅ Connected to Asterisk AMI"});
}

TEST(KeepConnected, RetriesAWrongSecretNoFasterThanTheRefusalPace) {
  Peer::Options o;
  // The peer refuses the wrong secret at once. Any pacing between attempts must therefore come
  // from the client's refused_login_retry.
  o.bad_login_delay = std::chrono::milliseconds(0);
  Peer peer(o);
  ASSERT_TRUE(peer.Start());
  LogSink log;
  Options fast = log.Attach(testing::FastOptions());  // 20 ms back-off, 300 ms after a refusal
  auto client = testing::ClientFor(peer, fast, "a-wrong-secret-value");
  ASSERT_FALSE(client->Connect().ok());
  client->KeepConnected();
  // In 750 ms at a 300 ms pace, attempts start at about 0, 300 and 600 ms, so two or three logins
  // reach the peer.
  std::this_thread::sleep_for(std::chrono::milliseconds(750));
  ASSERT_TRUE(client->Disconnect().ok());
  // The first attempt and retries at about 300 and 600 ms; 20 ms pacing would give dozens.
  EXPECT_GE(peer.accepted(), 2u);
  EXPECT_LE(peer.accepted(), 3u);
  // The secret never appears in any log line, even after failed logins.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("a-wrong-secret-value"), std::string::npos);
  }
  // Every login attempt carries the secret exactly as given to the client.
  for (const auto& r : peer.received()) EXPECT_EQ(r.Get("Secret"), "a-wrong-secret-value");
}

}  // namespace
}  // namespace tellovarix::asterisk
