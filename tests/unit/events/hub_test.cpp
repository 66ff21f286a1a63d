// The live-event hub: which AMI events become which stream events, and the
// bounds that keep one slow reader from hurting the others or the AMI reader.
#include "events/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "events/translate.h"
#include "server/stream.h"

namespace tellovarix::events {
namespace {

using server::StreamSource;
using namespace std::chrono_literals;

// The recorded events of a call (events_call transcript), abridged.
const asterisk::Event kNewchannel = {{"Event", "Newchannel"},
                                     {"Privilege", "call,all"},
                                     {"Channel", "PJSIP/105-00000004"},
                                     {"ChannelState", "0"},
                                     {"ChannelStateDesc", "Down"},
                                     {"CallerIDNum", "105"},
                                     {"CallerIDName", "Lab 105"},
                                     {"ConnectedLineNum", "<unknown>"},
                                     {"Context", "default"},
                                     {"Exten", "s"},
                                     {"Uniqueid", "1797328886.4"},
                                     {"Linkedid", "1797328886.4"}};
// Hangup of the same channel, identified by the same Uniqueid and Linkedid.
const asterisk::Event kHangup = {
    {"Event", "Hangup"},    {"Channel", "PJSIP/105-00000004"}, {"ChannelStateDesc", "Up"},
    {"CallerIDNum", "600"}, {"CallerIDName", "Events"},        {"Context", "default"},
    {"Exten", "600"},       {"Uniqueid", "1797328886.4"},      {"Linkedid", "1797328886.4"},
    {"Cause", "0"},         {"Cause-txt", "Unknown"}};
// RoundtripUsec 2500 is what becomes roundtrip_ms 2.5 below.
const asterisk::Event kContact = {{"Event", "ContactStatus"},
                                  {"Privilege", "system,all"},
                                  {"URI", "sip:105-0x55f94e162cc0@127.0.0.1:5071"},
                                  {"ContactStatus", "Reachable"},
                                  {"AOR", "105"},
                                  {"EndpointName", "105"},
                                  {"RoundtripUsec", "2500"}};
const asterisk::Event kDevice = {
    {"Event", "DeviceStateChange"}, {"Device", "PJSIP/105"}, {"State", "INUSE"}};
// VarSet and SuccessfulAuth are expected to produce no stream event of any kind.
const asterisk::Event kVarSet = {
    {"Event", "VarSet"}, {"Variable", "SECRET_PIN"}, {"Value", "1234"}};
const asterisk::Event kAuth = {{"Event", "SuccessfulAuth"}, {"AccountID", "tellovaami"}};

TEST(Translate, EachAmiEventBecomesTheStreamEventsTheConsoleKnows) {
  struct Case {
    const asterisk::Event* event;
    bool asterisk_event, call_event, extension_status;
  };
  // Each flag says whether the matching translator returns a value for that event.
  const Case cases[] = {
      {&kNewchannel, true, true, false}, {&kHangup, true, true, false},
      {&kContact, true, false, true},    {&kDevice, true, false, true},
      {&kVarSet, false, false, false},   {&kAuth, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string kind = c.event->at("Event");
    EXPECT_EQ(AsteriskEventJSON(*c.event).has_value(), c.asterisk_event) << kind;
    EXPECT_EQ(CallEventJSON(*c.event).has_value(), c.call_event) << kind;
    EXPECT_EQ(ExtensionStatusJSON(*c.event).has_value(), c.extension_status) << kind;
  }
  // Keys come out sorted. Cause-txt becomes cause, and a Hangup becomes the event "ended".
  EXPECT_EQ(*CallEventJSON(kHangup),
            R"({"caller_id_name":"Events","caller_id_num":"600","cause":"Unknown",)"
            R"("channel":"PJSIP/105-00000004","context":"default","event":"ended","exten":"600",)"
            R"("linked_id":"1797328886.4","state":"Up","uniqueid":"1797328886.4"})");
  // 2500 microseconds divided by 1000 gives 2.5 milliseconds.
  EXPECT_EQ(*ExtensionStatusJSON(kContact),
            R"({"endpoint":"105","kind":"contact","roundtrip_ms":2.5,"state":"Reachable",)"
            R"("uri":"sip:105-0x55f94e162cc0@127.0.0.1:5071"})");
  // A device change has no round trip, so roundtrip_ms is null and uri is empty. The endpoint
  // "105" is taken from "PJSIP/105".
  EXPECT_EQ(*ExtensionStatusJSON(kDevice),
            R"({"endpoint":"105","kind":"device","roundtrip_ms":null,"state":"INUSE","uri":""})");
  EXPECT_EQ(ExtensionStatusJSON({{"Event", "DeviceStateChange"}, {"Device", "Local/600@x"}}),
            std::nullopt)
      << "only PJSIP endpoints are extensions";
  // Server-sent event framing: an event line, a data line, then a blank line.
  EXPECT_EQ(Frame("call_event", "{}"), "event: call_event\ndata: {}\n\n");
}

// A reader as the connection is one: attached, pulling when woken.
struct Reader {
  std::shared_ptr<StreamSource> source;
  // Atomic because the wake callback can run on the hub's own thread once Start is called.
  std::atomic<int> wakes{0};
  // Holds every chunk pulled so far, appended in order.
  std::string got;

  explicit Reader(std::shared_ptr<StreamSource> s) : source(std::move(s)) {
    // The callback captures this, so each test detaches the source before the Reader goes out of
    // scope.
    source->Attach([this] { ++wakes; });
  }
  StreamSource::State Pull() { return source->Pull(got); }
};

// Each stream's unread output is capped at 4096 bytes. The fast reader drains after every event,
// but the slow one never pulls, so 200 call events push it over the cap and it is aborted. Only
// that one stream is dropped.
TEST(Hub, EventsReachEveryStreamAndASlowOneIsDroppedAlone) {
  HubOptions o;
  o.max_queue_bytes = 4096;
  Hub hub(o);
  Reader fast(hub.Subscribe(std::nullopt));
  Reader slow(hub.Subscribe(std::nullopt));
  for (int i = 0; i < 200; ++i) {
    hub.OnAMIEvent(kNewchannel);
    ASSERT_EQ(fast.Pull(), StreamSource::State::kOpen);  // reads everything at once
  }
  EXPECT_EQ(slow.Pull(), StreamSource::State::kAborted) << "never read, so dropped";
  EXPECT_TRUE(slow.source->Aborted());
  // Every stream starts with the ": connected" comment as its greeting.
  EXPECT_EQ(fast.got.find(": connected\n\n"), 0u);
  std::size_t calls = 0;
  // Counts the call_event frames by stepping one character past each match.
  for (std::size_t p = 0; (p = fast.got.find("event: call_event\n", p)) != std::string::npos; ++p)
    ++calls;
  EXPECT_EQ(calls, 200u);
  auto counters = hub.Counters();
  EXPECT_EQ(counters.ami_events, 200u);
  EXPECT_EQ(counters.dropped, 1u);
  // Once aborted, even the queued greeting is not delivered.
  EXPECT_EQ(slow.got, "") << "a dropped reader gets nothing more";
  slow.source->Detach();
  fast.source->Detach();
}

// Subscribe queues the greeting and wakes once. Further publishes do not wake the reader again
// until it pulls, and the next publish after that pull wakes it once more.
TEST(Hub, WakesAreCoalescedUntilThePull) {
  Hub hub;
  Reader r(hub.Subscribe(std::nullopt));
  EXPECT_EQ(r.wakes.load(), 1) << "the greeting";
  for (int i = 0; i < 10; ++i) hub.Publish("system_stats", "{}");
  EXPECT_EQ(r.wakes.load(), 1);
  r.Pull();
  hub.Publish("system_stats", "{}");
  EXPECT_EQ(r.wakes.load(), 2);
  r.source->Detach();
}

// With max_streams at 2, a third Subscribe returns nullptr. Detaching a stream frees its place for
// a new one.
TEST(Hub, TheNumberOfStreamsIsBoundedAndAClosedOneFreesItsPlace) {
  HubOptions o;
  o.max_streams = 2;
  Hub hub(o);
  auto a = hub.Subscribe(std::nullopt);
  auto b = hub.Subscribe(std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hub.Subscribe(std::nullopt), nullptr);
  a->Detach();
  auto c = hub.Subscribe(std::nullopt);
  EXPECT_NE(c, nullptr);
  b->Detach();
  c->Detach();
}

TEST(Hub, KeepAliveWhenIdleAndTheStreamEndsWhenItsTokenExpires) {
  std::atomic<std::int64_t> now_s{1'800'000'000};
  HubOptions o;
  o.keepalive = 40ms;
  o.tick = 5ms;
  // The clock reads now_s, so the test moves time by hand instead of waiting for a token to
  // expire.
  Hub hub(
      o, [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_s.load())); });
  hub.Start();
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'060));
  Reader r(hub.Subscribe(expiry));
  Reader forever(hub.Subscribe(std::nullopt));
  // 150 ms covers several 40 ms keep-alive intervals with no other traffic.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(r.Pull(), StreamSource::State::kOpen);
  EXPECT_NE(r.got.find(": keep-alive\n\n"), std::string::npos) << r.got;
  now_s = 1'800'000'060;  // the token's exp: no longer valid
  auto deadline = std::chrono::steady_clock::now() + 2s;
  StreamSource::State state = StreamSource::State::kOpen;
  // The stream is ended from the hub's side asynchronously, so Pull is retried until the state
  // changes or 2 s pass.
  while (state == StreamSource::State::kOpen && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    state = r.Pull();
  }
  EXPECT_EQ(state, StreamSource::State::kEnded);
  EXPECT_EQ(forever.Pull(), StreamSource::State::kOpen) << "a token without exp stays";
  r.source->Detach();
  forever.source->Detach();
  hub.Stop();
}

// The stats source returns {"calls":1} for its first two polls and {"calls":2} after that.
// Although it is polled at least five times, only two frames are expected, one for each distinct
// value.
TEST(Hub, StatisticsAreSentWhenTheyChangeOnly) {
  std::atomic<int> polls{0};
  HubOptions o;
  o.stats_interval = 10ms;
  Hub hub(o);
  hub.SetStatsSource([&]() -> std::optional<std::string> {
    int n = ++polls;
    return n < 3 ? std::string(R"({"calls":1})") : std::string(R"({"calls":2})");
  });
  // Subscribing before Start puts the greeting ahead of any statistics.
  Reader r(hub.Subscribe(std::nullopt));
  hub.Start();
  // Waits up to 400 × 5 ms for at least five polls.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 400 && polls.load() < 5; ++i) std::this_thread::sleep_for(5ms);
    return polls.load() >= 5;
  }());
  // Stopping before the Pull means no frame can arrive while the output is compared.
  hub.Stop();
  r.Pull();
  EXPECT_EQ(r.got,
            ": connected\n\nevent: system_stats\ndata: {\"calls\":1}\n\n"
            "event: system_stats\ndata: {\"calls\":2}\n\n");
}

}  // namespace
}  // namespace tellovarix::events
