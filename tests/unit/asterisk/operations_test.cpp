// The operations against the healthy scripted peer and against peers that answer
// otherwise.
#include <gtest/gtest.h>

#include "test_util.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Conversation;
using ami_peer::Peer;
using ami_peer::Received;
namespace fixture = ami_peer::fixture;
using testing::ClientFor;

// Owns a started peer and a client logged in to it. Members are destroyed in reverse order of
// declaration, so the client goes before the peer it talks to.
struct Linked {
  std::unique_ptr<Peer> peer;
  std::unique_ptr<AMIClient> client;
};

// Builds the peer from options and runs script on it before Start, so its handlers exist before
// the client connects. The client then logs in with the fast test options. Failures here are
// EXPECTs, not ASSERTs, so a caller still gets a Linked back even if Start or Connect failed.
Linked Link(
    Peer::Options options = {}, const std::function<void(Peer&)>& script = [](Peer&) {}) {
  // The client stays null until the peer has started, because ClientFor reads peer.port() to build
  // its address.
  Linked l{std::make_unique<Peer>(std::move(options)), nullptr};
  script(*l.peer);
  EXPECT_TRUE(l.peer->Start());
  l.client = ClientFor(*l.peer);
  EXPECT_TRUE(l.client->Connect().ok());
  return l;
}

// Two Local halves share Linkedid 1.0 and one PJSIP channel has Linkedid 2.0. That makes three
// channels in two distinct calls.
Peer::Options WithChannels() {
  Peer::Options o;
  o.channels = {
      {{"Channel", "Local/600@default-00000000;1"}, {"Uniqueid", "1.0"}, {"Linkedid", "1.0"}},
      {{"Channel", "Local/600@default-00000000;2"}, {"Uniqueid", "1.1"}, {"Linkedid", "1.0"}},
      {{"Channel", "PJSIP/101-00000001"},
       {"Uniqueid", "2.0"},
       {"Linkedid", "2.0"},
       {"CallerIDNum", "101"}},
  };
  return o;
}

TEST(GetSystemStatus, CountsListedChannelsAndDistinctCallsWhenTotalsAreAbsent) {
  struct Case {
    const char* name;
    Peer::Options options;
    std::string channels, calls;
  };
  // Example: WithChannels gives Linkedids 1.0, 1.0 and 2.0, so channels is "3" and calls is "2". A
  // peer with no channels gives "0" and "0".
  const Case cases[] = {
      {"three channels in two calls", WithChannels(), "3", "2"},
      {"no channels", {}, "0", "0"},
  };
  for (const auto& c : cases) {
    // A fresh peer and client per case, so received() holds only this case's login and actions.
    auto l = Link(c.options);
    auto s = l.client->GetSystemStatus();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->version, fixture::kVersionLine) << c.name;
    EXPECT_EQ(s->channels, c.channels) << c.name;
    EXPECT_EQ(s->active_calls, c.calls) << c.name;
    EXPECT_TRUE(s->connected);
    auto got = l.peer->received();
    // Index 0 is the login. The version command, the channel list and the endpoint list follow in
    // that order, one action each.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].Get("Command"), "core show version");
    EXPECT_EQ(got[2].Get("Action"), "CoreShowChannels");
    EXPECT_EQ(got[3].Get("Action"), "PJSIPShowEndpoints");
  }
}

TEST(GetSystemStatus, BelievesTotalsThatThePeerSendsAndKeepsMissingOutputEmpty) {
  // CoreShowChannels is answered with totals and no event list, and Command with no output lines
  // at all.
  auto l = Link({}, [](Peer& p) {
    p.On("CoreShowChannels", [](Conversation& c, const Received& a) {
      c.Send("Response: Success\r\nActionID: " + a.Get("ActionID") +
             "\r\nTotalChannels: 7\r\nTotalCalls: 3\r\n\r\n");
    });
    p.On("Command", [](Conversation& c, const Received& a) {
      c.Send("Response: Success\r\nActionID: " + a.Get("ActionID") + "\r\n\r\n");
    });
  });
  auto s = l.client->GetSystemStatus();
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // The peer's totals are taken as sent, although no channel events were listed to count.
  EXPECT_EQ(s->channels, "7");
  EXPECT_EQ(s->active_calls, "3");
  // A command answer without output leaves version empty instead of failing the whole status.
  EXPECT_EQ(s->version, "");
}

TEST(GetSystemStatus, FailsAsAWholeWhenALaterActionFails) {
  for (const char* failing : {"CoreShowChannels", "PJSIPShowEndpoints"}) {
    auto l = Link(
        {}, [&](Peer& p) { p.On(failing, [](Conversation& c, const Received&) { c.Close(); }); });
    auto s = l.client->GetSystemStatus();
    ASSERT_FALSE(s.ok()) << failing;
    EXPECT_EQ(s.error().Message(), "EOF") << failing;
  }
}

TEST(GetSystemStatus, UsesTheLastOutputLineOfTheVersionAnswer) {
  auto l = Link({}, [](Peer& p) {
    p.On("Command", [](Conversation& c, const Received& a) {
      // Output lines are "first", an empty line and "last: 1". The version becomes the last one.
      c.Send(fixture::CommandOutput(a.Get("ActionID"), "Success", {"first", "", "last: 1"}));
    });
  });
  auto s = l.client->GetSystemStatus();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->version, "last: 1");
}

TEST(Originate, SendsTheHeaderTableAndJudgesTheAnswer) {
  struct Case {
    const char* name;
    std::string extension, caller_id, destination;
    // An empty error means the case expects success.
    std::string error;  // empty: success
  };
  // The peer refuses endpoint 999 with "Originate failed". The client adds the prefix "originate
  // failed: ".
  const Case cases[] = {
      {"known endpoint", "101", "Alice <101>", "102", ""},
      {"empty caller id still sent", "102", "", "600", ""},
      {"unknown endpoint refused", "999", "", "102", "originate failed: Originate failed"},
  };
  for (const auto& c : cases) {
    auto l = Link();
    Status s = l.client->Originate(c.extension, "default", c.caller_id, c.destination);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().Message(), c.error);
    }
    auto got = l.peer->received();
    // Exactly two actions reached the peer: the login and the originate.
    ASSERT_EQ(got.size(), 2u);
    // The exact bytes of the action. Header order is fixed, and CallerID is written even when
    // empty. Timeout and Async are constant. ActionID comes last and is copied from what the peer
    // received, since the client picks it.
    EXPECT_EQ(got[1].raw, "Action: Originate\r\nChannel: PJSIP/" + c.extension +
                              "\r\nContext: default\r\nExten: " + c.destination +
                              "\r\nPriority: 1\r\nCallerID: " + c.caller_id +
                              "\r\nTimeout: 30000\r\nAsync: true\r\nActionID: " +
                              got[1].Get("ActionID") + "\r\n\r\n")
        << c.name;
  }
}

TEST(Originate, RefusalWithoutMessageEndsAfterTheColon) {
  auto l = Link({}, [](Peer& p) {
    p.On("Originate", [](Conversation& c, const Received& a) {
      c.Send("Response: Error\r\nActionID: " + a.Get("ActionID") + "\r\n\r\n");
    });
  });
  Status s = l.client->Originate("101", "default", "", "102");
  ASSERT_FALSE(s.ok());
  // Without a Message header the error text is only the prefix, ending in the colon and a space.
  EXPECT_EQ(s.error().Message(), "originate failed: ");
}

TEST(Originate, LineBreakInAnArgumentReachesNothing) {
  auto l = Link();
  // The CR LF in the destination would otherwise start a second action, here a Hangup. The client
  // refuses the whole Originate instead.
  Status s = l.client->Originate("101", "default", "", "102\r\nAction: Hangup");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "AMI action refused: the value of header \"Exten\" holds CR or LF");
  // The link still answers a Ping after the refusal.
  EXPECT_TRUE(l.client->SendAction({{"Action", "Ping"}}).ok());
  // The peer saw only two actions, so none of the refused Originate was written.
  EXPECT_EQ(l.peer->received().size(), 2u);  // the login and the ping
}

// An Error response is handed back as the answer, not turned into a failed result.
TEST(GetExtensionStatus, ReturnsAsterisksAnswerWhateverItSays) {
  auto l = Link();
  auto known = l.client->GetExtensionStatus("101");
  ASSERT_TRUE(known.ok());
  EXPECT_EQ((*known)["Response"], "Success");
  EXPECT_EQ((*known)["EventList"], "start");
  auto unknown = l.client->GetExtensionStatus("999");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ((*unknown)["Response"], "Error");
  EXPECT_EQ((*unknown)["Message"], "Unable to retrieve endpoint 999");
  // The extension is sent in the Endpoint header.
  EXPECT_EQ(l.peer->received().back().Get("Endpoint"), "999");
  // The bare LF in that Message left nothing behind that could pass for an answer.
  EXPECT_TRUE(l.client->SendAction({{"Action", "Ping"}}).ok());
}

// Items come back in the peer's order, and each keeps its own Event header.
TEST(GetActiveChannels, CollectsTheListedChannelsInOrder) {
  auto l = Link(WithChannels());
  auto list = l.client->GetActiveChannels();
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["Channel"], "Local/600@default-00000000;1");
  EXPECT_EQ((*list)[2]["Channel"], "PJSIP/101-00000001");
  EXPECT_EQ((*list)[2]["CallerIDNum"], "101");
  EXPECT_EQ((*list)[2]["Event"], "CoreShowChannel");

  // A peer with no channels yields an empty list, not an error.
  auto none = Link();
  auto empty = none.client->GetActiveChannels();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(GetActiveChannels, ReportsARefusalAndAnOverlongList) {
  auto refused = Link({}, [](Peer& p) {
    p.On("CoreShowChannels", [](Conversation& c, const Received& a) {
      c.Send(fixture::PermissionDenied(a.Get("ActionID")));
    });
  });
  auto r = refused.client->GetActiveChannels();
  ASSERT_FALSE(r.ok());
  // A refused list is reported with the prefix "listing channels failed: " before the peer's
  // Message.
  EXPECT_EQ(r.error().Message(), "listing channels failed: Permission denied");

  Peer peer(WithChannels());
  ASSERT_TRUE(peer.Start());
  Options o = testing::FastOptions();
  // The limit of 2 is below the three listed channels, so the list overflows. The error names the
  // limit.
  o.max_list_events = 2;
  auto client = ClientFor(peer, o);
  ASSERT_TRUE(client->Connect().ok());
  auto big = client->GetActiveChannels();
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Message(), "AMI event list exceeds 2 events");
  // A Ping still succeeds after the overlong list, so its remaining events did not end up as the
  // Ping's answer.
  EXPECT_TRUE(client->SendAction({{"Action", "Ping"}}).ok());
}

TEST(Hangup, HangsUpAListedChannelAndPassesOnARefusal) {
  auto l = Link(WithChannels());
  EXPECT_TRUE(l.client->Hangup("PJSIP/101-00000001").ok());
  // The peer drops the hung-up channel from its list, so three channels become two.
  EXPECT_EQ(l.peer->channels().size(), 2u);
  // Hanging up the same channel again is refused, and the refusal comes back prefixed "hangup
  // failed: ".
  Status again = l.client->Hangup("PJSIP/101-00000001");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "hangup failed: No such channel");
}

TEST(Operations, FailWithNotConnectedBeforeLogin) {
  // Connect is never called on this client, so every operation below reports the same
  // not-connected text.
  auto client = NewAMIClient("127.0.0.1", "1", "u", "p", testing::FastOptions());
  EXPECT_EQ(client->GetSystemStatus().error().Message(), "not connected to AMI");
  EXPECT_EQ(client->Originate("1", "default", "", "2").error().Message(), "not connected to AMI");
  EXPECT_EQ(client->GetExtensionStatus("1").error().Message(), "not connected to AMI");
  EXPECT_EQ(client->GetActiveChannels().error().Message(), "not connected to AMI");
  EXPECT_EQ(client->Hangup("x").error().Message(), "not connected to AMI");
}

}  // namespace
}  // namespace tellovarix::asterisk
