/*
 * Turns the header maps of Asterisk's channel listing into the API's channel objects and maps a
 * hangup path segment to a channel name. header feeds every value to WriteChannel, reading a
 * missing header and "<unknown>" alike as empty text, and DurationSeconds turns the Duration
 * header into whole seconds.
 */
#include "api/channels.h"

#include "json/writer.h"

namespace tellovarix::api {
namespace {

// The view points into the event's own string, so it stays valid only while the event does.
std::string_view header(const asterisk::Event& event, const std::string& name) {
  auto it = event.find(name);
  if (it == event.end() || it->second == "<unknown>") return {};
  return it->second;
}

}  // namespace

std::int64_t DurationSeconds(std::string_view text) {
  std::int64_t total = 0;
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t colon = text.find(':', pos);
    std::string_view part =
        text.substr(pos, colon == std::string_view::npos ? text.npos : colon - pos);
    // Capping each part at nine digits keeps both value and total well inside int64.
    if (part.empty() || part.size() > 9) return 0;
    std::int64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    // Each earlier part is scaled by 60: "01:02:03" gives ((0*60+1)*60+2)*60+3 = 3723.
    total = total * 60 + value;
    ++parts;
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  // "1:2", "1:2:3:4", "a:b:c" and an empty text all give 0.
  return parts == 3 ? total : 0;
}

void WriteChannel(json::Writer& w, const asterisk::Event& e) {
  static const std::string kApplication = "Application", kBridge = "BridgeId",
                           kCallerName = "CallerIDName", kChannel = "Channel", kExten = "Exten",
                           kDuration = "Duration", kLinked = "Linkedid", kCallerNum = "CallerIDNum",
                           kState = "ChannelStateDesc", kUnique = "Uniqueid";
  w.BeginObject()
      .Key("application")
      .String(header(e, kApplication))
      .Key("bridge_id")
      .String(header(e, kBridge))
      .Key("caller_id")
      .String(header(e, kCallerName))
      .Key("channel")
      .String(header(e, kChannel))
      .Key("destination")
      .String(header(e, kExten))
      .Key("duration")
      .Int(DurationSeconds(header(e, kDuration)))
      .Key("linked_id")
      .String(header(e, kLinked))
      .Key("src")
      .String(header(e, kCallerNum))
      .Key("state")
      .String(header(e, kState))
      .Key("uniqueid")
      .String(header(e, kUnique))
      .EndObject();
}

// The view returned points into live or into segment, so both must outlive the Hangup call that
// uses it.
std::string_view ChannelToHangUp(std::string_view segment,
                                 const std::vector<asterisk::Event>& live) {
  for (const auto& event : live) {
    auto id = event.find("Uniqueid");
    auto channel = event.find("Channel");
    if (id != event.end() && channel != event.end() && id->second == segment)
      return channel->second;
  }
  return segment;
}

}  // namespace tellovarix::api
