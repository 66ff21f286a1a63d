/*
 * Tests the helpers that turn Asterisk channel events into API output: DurationSeconds reads
 * colon-separated hours, minutes and seconds, WriteChannel writes one event as a JSON object with
 * fixed keys, and ChannelToHangUp resolves a uniqueid to a channel name.
 */
#include "api/channels.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace tellovarix::api {
namespace {

TEST(DurationSeconds, ReadsHoursMinutesSecondsElseZero) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  // "123:00:01" is 123 * 3600 + 1 = 442801, so hours may pass two digits; a missing part, a sign,
  // a blank, a non-digit or an extra part gives 0.
  const Case cases[] = {
      {"00:00:00", 0}, {"00:01:05", 65}, {"01:00:00", 3600}, {"123:00:01", 442801},
      {"", 0},         {"12", 0},        {"00:12", 0},       {"00:00:0x", 0},
      {"-1:00:00", 0}, {"00::00", 0},    {"00:00:00:00", 0}, {" 0:00:01", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationSeconds(c.text), c.want) << c.text;
}

TEST(WriteChannel, MapsAsteriskHeadersToKeysInByteOrder) {
  const asterisk::Event event{
      {"Event", "CoreShowChannel"}, {"Channel", "PJSIP/101-00000001"}, {"ChannelStateDesc", "Up"},
      {"CallerIDNum", "101"},       {"CallerIDName", "<unknown>"},     {"Exten", "102"},
      {"Application", "Dial"},      {"Duration", "00:00:42"},          {"BridgeId", ""},
      {"Uniqueid", "1700000000.1"}, {"Linkedid", "1700000000.0"},
  };
  json::Writer w;
  WriteChannel(w, event);
  // Event is dropped and caller_id stays empty even though CallerIDName is present; keys come out
  // sorted.
  EXPECT_EQ(
      w.str(),
      R"({"application":"Dial","bridge_id":"","caller_id":"","channel":"PJSIP/101-00000001",)"
      R"("destination":"102","duration":42,"linked_id":"1700000000.0","src":"101","state":"Up",)"
      R"("uniqueid":"1700000000.1"})");
}

TEST(WriteChannel, MissingHeadersAreEmpty) {
  json::Writer w;
  WriteChannel(w, asterisk::Event{});
  EXPECT_EQ(w.str(),
            R"({"application":"","bridge_id":"","caller_id":"","channel":"","destination":"",)"
            R"("duration":0,"linked_id":"","src":"","state":"","uniqueid":""})");
}

TEST(ChannelToHangUp, PrefersTheChannelWhoseUniqueidMatches) {
  const std::vector<asterisk::Event> live{
      {{"Channel", "PJSIP/101-00000001"}, {"Uniqueid", "1700000000.1"}},
      {{"Channel", "PJSIP/102-00000002"}, {"Uniqueid", "1700000000.2"}},
  };
  EXPECT_EQ(ChannelToHangUp("1700000000.2", live), "PJSIP/102-00000002");
  // An id no live channel carries, or any id against an empty list, is returned unchanged for use
  // as a channel name.
  EXPECT_EQ(ChannelToHangUp("Local-xyz", live), "Local-xyz");
  EXPECT_EQ(ChannelToHangUp("1700000000.2", {}), "1700000000.2");
}

}  // namespace
}  // namespace tellovarix::api
