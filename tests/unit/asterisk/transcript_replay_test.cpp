// The client against replays of exchanges recorded from a real Asterisk 22.10.1:
// what it must understand is exactly what Asterisk sends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_util.h"
#include "transcript.h"

namespace tellovarix::asterisk {
namespace {

using ami_peer::Peer;
using ami_peer::Record;

// Reads the file in binary mode so CR LF pairs survive. The directory comes from the build-defined
// TELLOVARIX_AMI_TRANSCRIPTS. A missing file yields an empty string, which Start reports.
std::string Load(const std::string& name) {
  std::ifstream in(std::string(TELLOVARIX_AMI_TRANSCRIPTS) + "/" + name + ".txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The n-th action the recorder sent, as raw bytes.
std::string SentBytes(const std::string& transcript, int n) {
  auto records = ami_peer::ParseTranscript(transcript);
  EXPECT_TRUE(records.has_value());
  // n counts down over SENT records only, so n = 1 returns the second action the recorder sent,
  // skipping the first.
  for (const Record& r : *records) {
    if (r.kind == Record::Kind::kSent && n-- == 0) return r.bytes;
  }
  ADD_FAILURE() << "no SENT record " << n;
  return {};
}

// The recorded action's headers, its ActionID left out (the client sets its own).
Action ActionOf(const std::string& bytes) {
  Action a;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    // getline splits at LF only, so the CR of each CR LF is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(": ");
    // Lines without ": ", such as the blank terminator, are skipped.
    if (colon == std::string::npos || line.compare(0, colon, "ActionID") == 0) continue;
    a.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return a;
}

// Like Linked, but the client is left unconnected, so a test can time or check Connect itself.
struct Replay {
  std::unique_ptr<Peer> peer;
  std::unique_ptr<AMIClient> client;
};

Replay Start(const std::string& name) {
  Peer::Options o;
  o.transcript = Load(name);
  // An empty transcript means the file was missing or empty.
  EXPECT_FALSE(o.transcript.empty()) << name;
  // Recorded delays are scaled by 0.02: a 1.001 s pause in the recording becomes about 20 ms.
  o.time_scale = 0.02;
  Replay r{std::make_unique<Peer>(o), nullptr};
  EXPECT_TRUE(r.peer->Start());
  r.client = testing::ClientFor(*r.peer);
  return r;
}

TEST(TranscriptReplay, EachRecordedAnswerReachesItsAction) {
  struct Case {
    const char* transcript;
    std::string response, message, header, value;
  };
  const Case cases[] = {
      {"ping", "Success", "", "Ping", "Pong"},
      {"unknown_action", "Error",
       "Invalid/unknown command: NoSuchAction. Use Action: ListCommands to show available "
       "commands.",
       "", ""},
      {"command_core_show_version", "Success", "Command output follows", "Output",
       std::string(ami_peer::fixture::kVersionLine)},
      {"command_multiline", "Success", "Command output follows", "Output", ""},
      {"command_core_show_channels_up", "Success", "Command output follows", "Output",
       "1 call processed"},
      {"command_unknown", "Error", "Command output follows", "Output",
       "No such command 'no such cli command' (type 'core show help no such' for other "
       "possible commands)"},
      {"command_missing", "Error", "No command provided", "", ""},
      {"coreshowchannels_empty", "Success", "Channels will follow", "EventList", "start"},
      {"coreshowchannels_after_hangup", "Success", "Channels will follow", "EventList", "start"},
      {"originate_local_600", "Success", "Originate successfully queued", "", ""},
      {"originate_pjsip_101_async", "Success", "Originate successfully queued", "", ""},
      {"originate_pjsip_101_sync", "Error", "Originate failed", "", ""},
      {"hangup", "Success", "Channel Hungup", "", ""},
      {"hangup_unknown", "Error", "No such channel", "", ""},
      {"pjsipshowendpoints", "Success",
       "A listing of Endpoints follows, presented as EndpointList events", "EventList", "start"},
      {"pjsipshowendpoint_101", "Success",
       "Following are Events for each object associated with the Endpoint", "EventList", "start"},
      {"pjsipshowendpoint_999", "Error", "Unable to retrieve endpoint 999", "", ""},
  };
  for (const auto& c : cases) {
    auto r = Start(c.transcript);
    ASSERT_TRUE(r.client->Connect().ok()) << c.transcript;
    // Replays the transcript's second recorded action under a new ActionID. It then checks that
    // the recorded answer is still matched to it.
    auto answer = r.client->SendAction(ActionOf(SentBytes(Load(c.transcript), 1)));
    ASSERT_TRUE(answer.ok()) << c.transcript << ": " << answer.error().Message();
    EXPECT_EQ((*answer)["Response"], c.response) << c.transcript;
    // count guards the lookup, so an absent Message compares as the empty string.
    EXPECT_EQ(answer->count("Message") ? (*answer)["Message"] : "", c.message) << c.transcript;
    if (!c.header.empty()) {
      EXPECT_EQ((*answer)[c.header], c.value) << c.transcript;
    }
    // The answer must be the response itself, never an event that came with it.
    EXPECT_EQ(answer->count("Event"), 0u) << c.transcript;
  }
}

TEST(TranscriptReplay, WrongSecretFailsAfterAsterisksDelay) {
  auto r = Start("login_bad");
  auto begun = std::chrono::steady_clock::now();
  Status s = r.client->Connect();
  auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(), "login failed: Authentication failed");
  EXPECT_GE(took, std::chrono::milliseconds(19));  // 1.001 s recorded, scaled by 0.02
  EXPECT_FALSE(r.client->IsConnected());
}

TEST(TranscriptReplay, OriginateWritesTheRecordedBytes) {
  const std::string name = "originate_pjsip_101_async_emptycid";
  auto r = Start(name);
  ASSERT_TRUE(r.client->Connect().ok());
  EXPECT_TRUE(r.client->Originate("101", "default", "", "102").ok());
  auto got = r.peer->received();
  ASSERT_EQ(got.size(), 2u);
  std::string recorded = SentBytes(Load(name), 1);
  // The recorder's ActionID has the form "tv-" plus the transcript name plus "-2-orig". Swapping
  // in the client's id lets every other byte be compared exactly.
  const std::string old_id = "tv-" + name + "-2-orig";
  recorded.replace(recorded.find(old_id), old_id.size(), got[1].Get("ActionID"));
  EXPECT_EQ(got[1].raw, recorded);
}

// The recording lists two channels. AccountCode is present but empty, and must come through as an
// empty value.
TEST(TranscriptReplay, ActiveChannelsFromTheRecordedList) {
  auto r = Start("coreshowchannels_up");
  ASSERT_TRUE(r.client->Connect().ok());
  auto list = r.client->GetActiveChannels();
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["Channel"], "Local/600@default-00000000;1");
  EXPECT_EQ((*list)[1]["Channel"], "Local/600@default-00000000;2");
  EXPECT_EQ((*list)[1]["Linkedid"], "1797315089.0");
  EXPECT_EQ((*list)[0]["AccountCode"], "");
}

}  // namespace
}  // namespace tellovarix::asterisk
