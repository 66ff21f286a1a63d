// A link that stays usable when Asterisk is slow or silent: actions do not wait for
// each other, a silent Asterisk is noticed by the keep-alive, and a name lookup
// cannot hold the dial past its time-out.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "asterisk/socket.h"
#include "test_util.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Conversation;
using ami_peer::Peer;
using ami_peer::Received;
using testing::ClientFor;
using testing::FastOptions;
using testing::WaitFor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Answer(const std::string& id, const std::string& value) {
  return "Response: Success\r\nActionID: " + id + "\r\nValue: " + value + "\r\n\r\n";
}

TEST(SendAction, ActionsInFlightDoNotWaitForEachOthersAnswers) {
  // "Hold" is answered only after a later "Release": with one action in flight at a
  // time, Release could not even be written before Hold timed out.
  Peer peer;
  std::mutex mu;
  std::string held_id;
  peer.On("Hold", [&](Conversation&, const Received& a) {
    std::lock_guard lock(mu);
    held_id = a.Get("ActionID");
  });
  peer.On("Release", [&](Conversation& c, const Received& a) {
    std::lock_guard lock(mu);
    c.Send(Answer(a.Get("ActionID"), "released"));
    c.Send(Answer(held_id, "held"));
  });
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);  // answers time out after 2 s
  ASSERT_TRUE(client->Connect().ok());

  Result<Event> held = Error("not run");
  auto start = Clock::now();
  std::thread holder([&] { held = client->SendAction({{"Action", "Hold"}}); });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !held_id.empty();
  }));
  auto released = client->SendAction({{"Action", "Release"}});
  holder.join();
  ASSERT_TRUE(released.ok()) << released.error().Message();
  ASSERT_TRUE(held.ok()) << held.error().Message();
  EXPECT_EQ((*released)["Value"], "released");
  EXPECT_EQ((*held)["Value"], "held");
  EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(KeepAlive, ASilentAsteriskIsDeclaredDeadAndTheLinkComesBack) {
  Peer peer;
  std::atomic<bool> silent{true};
  peer.On("Ping", [&](Conversation& c, const Received& a) {
    if (!silent) c.Send(ami_peer::fixture::Pong(a.Get("ActionID")));
  });
  peer.On("Hold", [](Conversation&, const Received&) {});  // never answered
  ASSERT_TRUE(peer.Start());
  std::mutex mu;
  std::vector<std::string> lines;
  Options o = FastOptions();
  o.answer_timeout = 5000ms;  // far longer than the keep-alive needs
  o.keepalive_interval = 100ms;
  o.keepalive_timeout = 200ms;
  o.log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  auto client = ClientFor(peer, o);
  ASSERT_TRUE(client->Connect().ok());
  client->KeepConnected();

  // An action waiting on the silent link learns of its death, not of its own time-out.
  auto start = Clock::now();
  auto held = client->SendAction({{"Action", "Hold"}});
  auto waited = Clock::now() - start;
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error().Message(), "no answer to keep-alive Ping within 200 ms");
  EXPECT_LT(waited, 1500ms);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !lines.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(lines[0], "⚠️  AMI connection lost: no answer to keep-alive Ping within 200 ms");
  }

  // Asterisk answers again: the supervisor reconnects, and answered Pings keep the
  // link up through several keep-alive rounds.
  silent = false;
  ASSERT_TRUE(WaitFor([&] { return client->IsConnected() && peer.accepted() >= 2; }));
  const auto accepted = peer.accepted();
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(client->IsConnected());
  EXPECT_EQ(peer.accepted(), accepted);
  std::size_t pings = 0;
  for (const auto& r : peer.received()) pings += r.Get("Action") == "Ping";
  EXPECT_GE(pings, 3u);
  ASSERT_TRUE(client->Disconnect().ok());
}

TEST(Dial, TheNameLookupCountsAgainstTheDialTimeout) {
  auto slow = [](const char*, const char*, const addrinfo*, addrinfo**) {
    std::this_thread::sleep_for(1500ms);
    return EAI_AGAIN;
  };
  auto start = Clock::now();
  auto fd = Dial("pbx.example", "5038", 200ms, 1000ms, slow);
  auto waited = Clock::now() - start;
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().Message(), "dial tcp pbx.example:5038: lookup pbx.example: i/o timeout");
  EXPECT_LT(waited, 1000ms);
  // A lookup that answers in time is used as before (here: it fails, with its own text).
  auto refused =
      Dial("pbx.example", "5038", 2000ms, 1000ms,
           [](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            std::string("dial tcp pbx.example:5038: ") + gai_strerror(EAI_NONAME));
}

}  // namespace
}  // namespace tellovarix::asterisk
