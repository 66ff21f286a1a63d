// The link against the scripted peer: login, answers matched by ActionID amid
// events, the reader's end, time-outs and bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "test_util.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Conversation;
using ami_peer::Peer;
using ami_peer::Received;
namespace fixture = ami_peer::fixture;
using testing::ClientFor;
using testing::FastOptions;
using testing::WaitFor;

// True only for a non-empty string of ASCII decimal digits. The tests use it to show that the
// client writes digit-only ActionIDs of its own, whatever the caller passed.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A port on which nothing listens.
std::uint16_t ClosedPort() {
  // Starts a peer only to learn a port the system handed out, then stops it, so connecting there
  // is expected to be refused. EXPECT_TRUE is used because ASSERT_TRUE only works in functions
  // returning void.
  Peer p;
  EXPECT_TRUE(p.Start());
  std::uint16_t port = p.port();
  p.Stop();
  return port;
}

// The peer records the login and then the ping, in order. The caller's "caller-chosen" id is
// replaced by a digit-only one, and the answer carries that replaced id back. The id also differs
// from the login's own id.
TEST(Connect, LogsInAndAnswersActionsWithTheirOwnActionID) {
  Peer peer;
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  EXPECT_FALSE(client->IsConnected());
  ASSERT_TRUE(client->Connect().ok());
  EXPECT_TRUE(client->IsConnected());

  auto pong = client->SendAction({{"Action", "Ping"}, {"ActionID", "caller-chosen"}});
  ASSERT_TRUE(pong.ok()) << pong.error().Message();
  EXPECT_EQ((*pong)["Ping"], "Pong");
  auto got = peer.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Get("Action"), "Login");
  EXPECT_EQ(got[0].Get("Username"), "tellovaami");
  EXPECT_EQ(got[0].Get("Secret"), "tellova-secret-5038");
  EXPECT_TRUE(AllDigits(got[0].Get("ActionID")));
  EXPECT_TRUE(AllDigits(got[1].Get("ActionID")));
  EXPECT_EQ((*pong)["ActionID"], got[1].Get("ActionID"));
  EXPECT_NE(got[0].Get("ActionID"), got[1].Get("ActionID"));
}

// Each case scripts the peer, or leaves nothing listening, and gives the exact text Connect must
// fail with. After every failure the client must say it is not connected, and SendAction must fail
// with "not connected to AMI" instead of writing.
TEST(Connect, ReportsEachFailureWithItsText) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> script;  // null: nothing listens
    Peer::Options options;
    std::string error;
    std::string secret = "tellova-secret-5038";
  };
  // With the banner turned off, the expected error is EOF while reading the banner.
  Peer::Options no_banner;
  no_banner.banner = false;
  Peer::Options quick_refusal;
  // A zero delay makes the peer refuse the wrong secret at once rather than after its bad-login
  // delay, which keeps the case quick.
  quick_refusal.bad_login_delay = std::chrono::milliseconds(0);
  const Case cases[] = {
      {"nothing listens",
       nullptr,
       {},
       "failed to connect to AMI: dial tcp 127.0.0.1:PORT: "
       "connect: connection refused"},
      {"closed before the banner", [](Peer&) {}, no_banner, "failed to read AMI banner: EOF"},
      {"wrong secret", [](Peer&) {}, quick_refusal, "login failed: Authentication failed",
       "wrong-secret"},
      {"lower-case success",
       [](Peer& p) {
         // "success" in lower case still counts as a failure: the expected text shows that the
         // client matches the response word exactly and reports the Message that came with it.
         p.On("Login", [](Conversation& c, const Received& a) {
           c.Send("Response: success\r\nActionID: " + a.Get("ActionID") +
                  "\r\nMessage: Authentication accepted\r\n\r\n");
         });
       },
       {},
       "login failed: Authentication accepted"},
      {"answer without Message",
       [](Peer& p) {
         // An error answer with no Message header yields "login failed: " with nothing after the
         // colon.
         p.On("Login", [](Conversation& c, const Received& a) {
           c.Send("Response: Error\r\nActionID: " + a.Get("ActionID") + "\r\n\r\n");
         });
       },
       {},
       "login failed: "},
      {"closed mid-answer",
       [](Peer& p) {
         p.On("Login", [](Conversation& c, const Received& a) {
           // The answer lacks its closing empty line and the peer closes, so the login fails with
           // the read's EOF and not with a parsed response.
           c.Send("Response: Success\r\nActionID: " + a.Get("ActionID") + "\r\n");
           c.Close();
         });
       },
       {},
       "login failed: EOF"},
      {"never answers",
       [](Peer& p) { p.On("Login", [](Conversation&, const Received&) {}); },
       {},
       "login failed: i/o timeout"},
  };
  for (const auto& c : cases) {
    // A peer is built for every case but started only when there is a script. For the null-script
    // case the port stays the closed one.
    Peer peer(c.options);
    if (c.script) c.script(peer);
    std::uint16_t port = ClosedPort();
    if (c.script) {
      ASSERT_TRUE(peer.Start());
      port = peer.port();
    }
    // FastOptions supplies the test defaults; only the answer time-out is raised here.
    Options o = FastOptions();
    // Long enough for the banner on a loaded machine; "never answers" waits it out once.
    o.answer_timeout = std::chrono::milliseconds(1500);
    auto client = NewAMIClient("127.0.0.1", std::to_string(port), "tellovaami", c.secret, o);
    Status s = client->Connect();
    ASSERT_FALSE(s.ok()) << c.name;
    std::string want = c.error;
    if (auto p = want.find("PORT"); p != std::string::npos)
      want.replace(p, 4, std::to_string(port));
    EXPECT_EQ(s.error().Message(), want) << c.name;
    EXPECT_FALSE(client->IsConnected()) << c.name;
    auto after = client->SendAction({{"Action", "Ping"}});
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().Message(), "not connected to AMI") << c.name;
    // Only started peers are stopped; the unstarted one never listened.
    if (c.script) peer.Stop();
  }
}

// The peer's own Login handler sends one event before the login answer and two after it. A "*"
// handler registered before Connect must get all three in the order they were sent, including the
// odd one that looks like an answer.
TEST(Connect, EventsAroundTheLoginAnswerGoToTheHandlers) {
  Peer peer;
  peer.On("Login", [](Conversation& c, const Received& a) {
    c.logged_in = true;
    // An event carrying the login's ActionID and a Response is still an event.
    c.Send("Event: Odd\r\nActionID: " + a.Get("ActionID") + "\r\nResponse: Failure\r\n\r\n" +
           fixture::FullyBooted() + fixture::LoginOk(a.Get("ActionID")) +
           fixture::SuccessfulAuth("tellovaami"));
  });
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  std::mutex mu;
  std::vector<std::string> seen;
  // Handlers run on the client's reader thread, not the test thread, so seen is guarded by mu and
  // WaitFor polls for the count.
  client->OnEvent("*", [&](const Event& e) {
    std::lock_guard lock(mu);
    seen.push_back(e.at("Event"));
  });
  ASSERT_TRUE(client->Connect().ok());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return seen.size() == 3;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Odd", "FullyBooted", "SuccessfulAuth"}));
}

// The answer is the OriginateQueued block, sent after an event that carries the same id. A named
// handler gets only its own event name, while "*" gets every block that is not the answer.
TEST(SendAction, FindsItsAnswerAmidEventsAndPassesTheEventsOn) {
  Peer peer;
  peer.On("Originate", [](Conversation& c, const Received& a) {
    const std::string id = a.Get("ActionID");
    // OriginateResponse carries the action's ActionID and a Response header, and
    // comes first here: it must not be taken for the answer.
    c.Send(fixture::OriginateResponse(id, "Failure", "PJSIP/101", "default", "102") +
           fixture::SuccessfulAuth("tellovaami") + fixture::OriginateQueued(id) +
           "Response: Success\r\nActionID: " + id + "\r\nMessage: second\r\n\r\n" +
           fixture::FullyBooted());
  });
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  std::mutex mu;
  std::vector<std::string> named, all;
  client->OnEvent("OriginateResponse", [&](const Event& e) {
    std::lock_guard lock(mu);
    named.push_back(e.at("Response"));
  });
  client->OnEvent("*", [&](const Event& e) {
    std::lock_guard lock(mu);
    // Blocks without an Event header are shown as their Message in angle brackets. That is how the
    // second Success block with the action's id appears as "<second>" after it has been passed on.
    all.push_back(e.count("Event") ? e.at("Event") : "<" + e.at("Message") + ">");
  });
  ASSERT_TRUE(client->Connect().ok());
  auto answer = client->SendAction({{"Action", "Originate"}, {"Channel", "PJSIP/101"}});
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ((*answer)["Message"], "Originate successfully queued");
  // Six blocks in all: the two from the login plus the four non-answer blocks of the originate.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return all.size() >= 6;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(named, std::vector<std::string>{"Failure"});
  // FullyBooted and SuccessfulAuth of the login, then the originate's blocks; only
  // the first answer-shaped block with the id is the answer, a second one is passed on.
  EXPECT_EQ(all, (std::vector<std::string>{"FullyBooted", "SuccessfulAuth", "OriginateResponse",
                                           "SuccessfulAuth", "<second>", "FullyBooted"}))
      << "got " << all.size();
}

// A value holding CR LF could add a second action, here a Logoff. SendAction must refuse it before
// writing any byte, and the link must stay up for the next action.
TEST(SendAction, RefusesLineBreaksAndWritesNothing) {
  Peer peer;
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  ASSERT_TRUE(client->Connect().ok());
  auto refused = client->SendAction({{"Action", "Hangup"}, {"Channel", "x\r\nAction: Logoff"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "AMI action refused: the value of header \"Channel\" holds CR or LF");
  ASSERT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());
  auto got = peer.received();
  ASSERT_EQ(got.size(), 2u);  // the login and the ping, nothing between them
  EXPECT_EQ(got[1].Get("Action"), "Ping");
  EXPECT_TRUE(client->IsConnected());
}

// Eight threads each send 100 Echo actions with a distinct Value, and every answer comes after an
// event. Each caller must get back its own Value, which shows answers are matched by ActionID and
// not by arrival order: 8 × 100 gives the 800 done.
TEST(SendAction, ConcurrentCallersEachGetTheirOwnAnswer) {
  Peer peer;
  peer.On("Echo", [](Conversation& c, const Received& a) {
    c.Send(fixture::FullyBooted() + "Response: Success\r\nActionID: " + a.Get("ActionID") +
           "\r\nValue: " + a.Get("Value") + "\r\n\r\n");
  });
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  ASSERT_TRUE(client->Connect().ok());
  // Atomics, because all eight threads increment them.
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string mine = std::to_string(t) + "-" + std::to_string(i);
        auto a = client->SendAction({{"Action", "Echo"}, {"Value", mine}});
        if (!a.ok() || (*a)["Value"] != mine) ++wrong;
        ++done;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(done.load(), 800);
  EXPECT_EQ(wrong.load(), 0);
}

// The peer sleeps 300 ms, three times the 100 ms answer time-out. The caller gives up first, and
// the late answer, now with no waiter, reaches the "" handler as an ordinary block.
TEST(SendAction, TimesOutAndHandsTheLateAnswerToTheHandlers) {
  Peer peer;
  std::atomic<bool> answer_late{true};
  peer.On("Ping", [&](Conversation& c, const Received& a) {
    if (answer_late) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Send(fixture::Pong(a.Get("ActionID")));
  });
  ASSERT_TRUE(peer.Start());
  Options o = FastOptions();
  o.answer_timeout = std::chrono::milliseconds(100);
  auto client = ClientFor(peer, o);
  std::mutex mu;
  std::vector<Event> passed_on;
  client->OnEvent("", [&](const Event& e) {  // blocks without an Event header
    std::lock_guard lock(mu);
    passed_on.push_back(e);
  });
  ASSERT_TRUE(client->Connect().ok());
  auto late = client->SendAction({{"Action", "Ping"}});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "AMI action timed out");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return passed_on.size() == 1;
  }));
  EXPECT_EQ(passed_on[0]["Ping"], "Pong");
  // With the delay off the peer answers at once, and a successful Ping shows that a time-out does
  // not end the link.
  answer_late = false;
  EXPECT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());  // the link still works
}

// The peer sends half an answer and closes. The waiting caller gets the reader's "EOF", the link
// goes down, and later calls keep failing with that same EOF rather than "not connected to AMI",
// unlike after Disconnect.
TEST(Reader, PeerClosingMidBlockEndsTheLinkWithTheReadError) {
  Peer peer;
  peer.On("Ping", [](Conversation& c, const Received& a) {
    c.Send("Response: Success\r\nActionID: " + a.Get("ActionID") + "\r\nPing: Po");
    c.Close();
  });
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  ASSERT_TRUE(client->Connect().ok());
  auto cut = client->SendAction({{"Action", "Ping"}});
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().Message(), "EOF");
  EXPECT_TRUE(WaitFor([&] { return !client->IsConnected(); }));
  auto later = client->SendAction({{"Action", "Ping"}});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().Message(), "EOF");
}

// Each case breaks one bound, and the error also ends the link. A 300-byte value exceeds the
// 256-byte line limit. Forty lines of 8 + 30 + 2 = 40 bytes each stay under 256 bytes apiece but
// together make 1600, over the 1024-byte block limit.
TEST(Reader, BoundsWhatThePeerSends) {
  struct Case {
    const char* name;
    std::string reply;  // "ID" is replaced by the action's ActionID
    std::string error;
  };
  const Case cases[] = {
      {"overlong line", "Response: Success\r\nOutput: " + std::string(300, 'x') + "\r\n\r\n",
       "AMI line exceeds 256 bytes"},
      {"overlarge block",
       "Response: Success\r\n" +
           [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "Output: " + std::string(30, 'y') + "\r\n";
             return s;
           }() +
           "\r\n",
       "AMI message exceeds 1024 bytes"},
  };
  for (const auto& c : cases) {
    Peer peer;
    peer.On("Ping", [&](Conversation& conv, const Received&) { conv.Send(c.reply); });
    ASSERT_TRUE(peer.Start());
    Options o = FastOptions();
    o.max_line_bytes = 256;
    o.max_block_bytes = 1024;
    auto client = ClientFor(peer, o);
    ASSERT_TRUE(client->Connect().ok()) << c.name;
    auto r = client->SendAction({{"Action", "Ping"}});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.error) << c.name;
    EXPECT_TRUE(WaitFor([&] { return !client->IsConnected(); })) << c.name;
  }
}

TEST(SendAction, AnActionThatCannotBeWrittenWholeEndsTheLink) {
  // The peer stops reading: a large action fills the socket's buffers and the send
  // time-out cuts it short. What was written is half an action, and the next action
  // would run into it as one block; the link must not carry on.
  std::atomic<bool> resume{false};
  Peer peer;
  // The handler holds the peer's conversation for up to 1000 × 10 ms = 10 s, or until resume is
  // set, so the peer reads nothing more in that time.
  peer.On("Stall", [&](Conversation&, const Received&) {
    for (int i = 0; i < 1000 && !resume; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  ASSERT_TRUE(peer.Start());
  Options o = FastOptions();
  o.answer_timeout = std::chrono::milliseconds(300);  // also the send time-out
  auto client = ClientFor(peer, o);
  ASSERT_TRUE(client->Connect().ok());
  // Stall gets no answer within 300 ms and fails, leaving the peer stuck in its handler.
  ASSERT_FALSE(client->SendAction({{"Action", "Stall"}}).ok());
  // 64 << 20 is 64 MiB of data, far more than the socket buffers hold, so the write stalls until
  // the send time-out cuts it short.
  auto cut = client->SendAction({{"Action", "Ping"}, {"Data", std::string(64 << 20, 'x')}});
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(WaitFor([&] { return !client->IsConnected(); }, std::chrono::milliseconds(1000)));
  // Releases the peer's handler so the peer can shut down rather than sleep out the full 10 s.
  resume = true;
}

// Disconnect ends the link differently from a read error: afterwards SendAction reports "not
// connected to AMI", and Connect works again on the same client.
TEST(Disconnect, LeavesTheLinkNotConnected) {
  Peer peer;
  ASSERT_TRUE(peer.Start());
  auto client = ClientFor(peer);
  ASSERT_TRUE(client->Connect().ok());
  ASSERT_TRUE(client->Disconnect().ok());
  EXPECT_FALSE(client->IsConnected());
  auto r = client->SendAction({{"Action", "Ping"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "not connected to AMI");
  ASSERT_TRUE(client->Connect().ok());  // and it may connect again
  EXPECT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());
}

}  // namespace
}  // namespace tellovarix::asterisk
