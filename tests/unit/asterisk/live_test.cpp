// The live views' actions against the scripted peer answering byte for byte as
// the recorded Asterisk 22.10.1 did (realtime endpoints, a registered phone, a
// static outbound registration, two mailboxes, a small dial plan).
#include "asterisk/live.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "recorded.h"
#include "test_util.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Peer;

std::string Load(const std::string& name) {
  // Reads the whole transcript in binary mode so that CR LF pairs are kept byte for byte. A file
  // that cannot be opened gives an empty string.
  std::ifstream in(std::string(TELLOVARIX_AMI_TRANSCRIPTS) + "/" + name + ".txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LiveTest : public ::testing::Test {
 protected:
  // The answers of all seven recordings are pooled into one peer, so it can answer each of those
  // actions as recorded. The endpoints list adds two names the peer answers from its built-in
  // replies.
  void SetUp() override {
    Peer::Options o;
    for (const char* name : {"pjsipshowendpoint_registered", "pjsipshowendpoints_realtime",
                             "pjsipshowcontacts", "pjsipshowregistrationsoutbound",
                             "voicemailuserslist", "showdialplan", "showdialplan_all"}) {
      auto recording = ami_peer::LoadRecording(Load(name), false);
      ASSERT_TRUE(recording.has_value()) << name;
      for (auto& a : recording->answers) o.recorded.push_back(std::move(a));
    }
    o.endpoints = {"103", "104"};  // known to the built-in answers, not registered
    peer_ = std::make_unique<Peer>(o);
    ASSERT_TRUE(peer_->Start());
    client_ = testing::ClientFor(*peer_);
    ASSERT_TRUE(client_->Connect().ok());
    // LiveLink gets two callbacks, one that sends a list action and one that checks the link. Both
    // capture this and use client_. Members are destroyed in reverse order, so live_ goes before
    // client_ and peer_.
    live_ = NewLiveLink([this](Action a) { return client_->SendListAction(std::move(a)); },
                        [this] { return client_->IsConnected(); });
  }

  std::size_t Sent(const std::string& action) {
    std::size_t n = 0;
    // Counts the received actions whose Action header matches exactly; each comparison adds 0 or
    // 1.
    for (const auto& r : peer_->received()) n += r.Get("Action") == action;
    return n;
  }

  std::unique_ptr<Peer> peer_;
  std::unique_ptr<AMIClient> client_;
  std::unique_ptr<LiveLink> live_;
};

// "105" is registered and its contact comes from its detail list. "RoundtripUsec: N/A" leaves
// roundtrip_ms empty. "103" is known but has no contact, so it is Unavailable with no contacts. An
// unknown name like "999" gives ok with no value, not an error.
TEST_F(LiveTest, RegisteredEndpointShowsItsContactFromTheWholeDetailList) {
  auto state = live_->GetEndpointState("105");
  ASSERT_TRUE(state.ok()) << state.error().Message();
  ASSERT_TRUE(state->has_value());
  const EndpointState& s = **state;
  EXPECT_EQ(s.name, "105");
  EXPECT_EQ(s.device_state, "Not in use");
  EXPECT_EQ(s.active_channels, 0);
  ASSERT_EQ(s.contacts.size(), 1u);
  EXPECT_EQ(s.contacts[0].uri, "sip:105-0x556a5d7f8cc0@127.0.0.1:5071");
  EXPECT_EQ(s.contacts[0].status, "NonQualified");
  EXPECT_FALSE(s.contacts[0].roundtrip_ms.has_value()) << "RoundtripUsec: N/A";
  EXPECT_EQ(s.contacts[0].user_agent, "baresip v1.0.0 (x86_64/linux)");
  EXPECT_EQ(s.contacts[0].expires, 1797329040);

  auto unregistered = live_->GetEndpointState("103");
  ASSERT_TRUE(unregistered.ok() && unregistered->has_value());
  EXPECT_EQ((*unregistered)->device_state, "Unavailable");
  EXPECT_TRUE((*unregistered)->contacts.empty());

  auto unknown = live_->GetEndpointState("999");
  ASSERT_TRUE(unknown.ok()) << unknown.error().Message();
  EXPECT_FALSE(unknown->has_value());
}

// All three endpoints must come from one PJSIPShowEndpoints and one PJSIPShowContacts, with no
// PJSIPShowEndpoint per endpoint. The contact's expiry and user agent must still be filled in from
// the contacts list.
TEST_F(LiveTest, EveryEndpointInOneRoundTripOfEachList) {
  auto states = live_->GetEndpointStates();
  ASSERT_TRUE(states.ok()) << states.error().Message();
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ((*states)[0].name, "103");
  EXPECT_EQ((*states)[0].device_state, "Unavailable");
  EXPECT_TRUE((*states)[0].contacts.empty());
  EXPECT_EQ((*states)[2].name, "105");
  EXPECT_EQ((*states)[2].device_state, "Not in use");
  ASSERT_EQ((*states)[2].contacts.size(), 1u);
  EXPECT_EQ((*states)[2].contacts[0].expires, 1797329040);
  EXPECT_EQ((*states)[2].contacts[0].user_agent, "baresip v1.0.0 (x86_64/linux)");
  EXPECT_EQ(Sent("PJSIPShowEndpoints"), 1u);
  EXPECT_EQ(Sent("PJSIPShowContacts"), 1u);
  EXPECT_EQ(Sent("PJSIPShowEndpoint"), 0u);
}

// The one static outbound registration is reported with its status and registered false. The two
// mailboxes come back in the order checked here.
TEST_F(LiveTest, OutboundRegistrationsAndMailboxes) {
  auto regs = live_->GetRegistrations();
  ASSERT_TRUE(regs.ok()) << regs.error().Message();
  ASSERT_EQ(regs->size(), 1u);
  EXPECT_EQ((*regs)[0].name, "trunk-demo");
  EXPECT_EQ((*regs)[0].server_uri, "sip:127.0.0.1:5099");
  EXPECT_EQ((*regs)[0].client_uri, "sip:demo@127.0.0.1:5099");
  EXPECT_EQ((*regs)[0].status, "Unregistered");
  EXPECT_FALSE((*regs)[0].registered);

  auto boxes = live_->GetMailboxes();
  ASSERT_TRUE(boxes.ok()) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ((*boxes)[0].mailbox, "105");
  EXPECT_EQ((*boxes)[0].context, "default");
  EXPECT_EQ((*boxes)[0].fullname, "Lab 105");
  EXPECT_EQ((*boxes)[0].new_messages, 0);
  EXPECT_EQ((*boxes)[0].old_messages, 0);
  EXPECT_FALSE((*boxes)[0].urgent_messages.has_value()) << "22.10.1 reports no urgent count";
  EXPECT_EQ((*boxes)[1].fullname, "Desk 104");
}

// GetDialPlan with a context name returns that context only, and with "" it returns all of them.
// Of the two contexts in the full plan, exactly one is flagged builtin.
TEST_F(LiveTest, DialPlanOfOneContextAndOfAll) {
  auto one = live_->GetDialPlan("default");
  ASSERT_TRUE(one.ok() && one->has_value());
  ASSERT_EQ((*one)->contexts.size(), 1u);
  const DialPlan::Context& c = (*one)->contexts[0];
  EXPECT_EQ(c.name, "default");
  EXPECT_FALSE(c.builtin);
  ASSERT_EQ(c.extensions.size(), 2u);
  EXPECT_EQ(c.extensions[0].pattern, "600");
  ASSERT_EQ(c.extensions[0].priorities.size(), 3u);
  EXPECT_EQ(c.extensions[0].priorities[1].priority, 2);
  EXPECT_EQ(c.extensions[0].priorities[1].application, "Wait");
  EXPECT_EQ(c.extensions[0].priorities[1].data, "30");
  EXPECT_EQ(c.extensions[1].pattern, "_X.");
  EXPECT_EQ(c.extensions[1].priorities[0].data, "PJSIP/${EXTEN},30");

  auto all = live_->GetDialPlan("");
  ASSERT_TRUE(all.ok() && all->has_value());
  ASSERT_EQ((*all)->contexts.size(), 2u);
  int builtin = 0;
  for (const auto& ctx : (*all)->contexts) {
    // builtin is a bool, so it adds 0 or 1 to the count.
    builtin += ctx.builtin;
    if (ctx.builtin) {
      EXPECT_EQ(ctx.name, "__func_periodic_hook_context__");
    }
  }
  EXPECT_EQ(builtin, 1);
}

// Asterisk without voicemail or registrations refuses the action; that is an
// empty list, not a failure.
TEST(LiveRefusals, UnknownActionsAreEmptyLists) {
  // A peer with no recordings refuses these list actions. LiveLink turns each refusal into an ok
  // result: empty lists, and no value for the dial plan.
  Peer peer;  // knows none of the list actions below
  ASSERT_TRUE(peer.Start());
  auto client = testing::ClientFor(peer);
  ASSERT_TRUE(client->Connect().ok());
  auto live = NewLiveLink([&](Action a) { return client->SendListAction(std::move(a)); },
                          [&] { return client->IsConnected(); });
  auto boxes = live->GetMailboxes();
  ASSERT_TRUE(boxes.ok()) << boxes.error().Message();
  EXPECT_TRUE(boxes->empty());
  auto regs = live->GetRegistrations();
  ASSERT_TRUE(regs.ok());
  EXPECT_TRUE(regs->empty());
  auto plan = live->GetDialPlan("nosuch");
  ASSERT_TRUE(plan.ok());
  EXPECT_FALSE(plan->has_value());
}

// ParseEndpointDetail on a hand-built list. A round trip is set only for a Reachable contact whose
// RoundtripUsec is a non-negative integer, converted to milliseconds: 1523 µs gives 1.523 ms.
// "N/A", "-5" and "12x" give none, as does any other status even with a number. A RegExpire of 0
// gives no expiry.
TEST(LiveParsers, RoundTripIsReportedOnlyForQualifiedContacts) {
  struct Case {
    const char* status;
    const char* usec;
    std::optional<double> ms;
  };
  const Case cases[] = {
      {"Reachable", "1523", 1.523},       {"Reachable", "N/A", std::nullopt},
      {"Unreachable", "0", std::nullopt}, {"NonQualified", "0", std::nullopt},
      {"Reachable", "-5", std::nullopt},  {"Reachable", "12x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Event> list = {
        {{"Event", "EndpointDetail"}, {"DeviceState", "Not in use"}, {"ActiveChannels", "2"}},
        {{"Event", "AuthDetail"}, {"Password", "never-copied"}},
        {{"Event", "ContactStatusDetail"},
         {"URI", "sip:a@b"},
         {"Status", c.status},
         {"RoundtripUsec", c.usec},
         {"RegExpire", "0"}},
    };
    // The AuthDetail block sits between the endpoint and the contact, and it must not count as a
    // contact.
    EndpointState s = ParseEndpointDetail("201", list);
    EXPECT_EQ(s.active_channels, 2);
    ASSERT_EQ(s.contacts.size(), 1u);
    EXPECT_EQ(s.contacts[0].roundtrip_ms, c.ms) << c.status << " " << c.usec;
    EXPECT_FALSE(s.contacts[0].expires.has_value()) << "0 is no expiry";
  }
}

}  // namespace
}  // namespace tellovarix::asterisk
