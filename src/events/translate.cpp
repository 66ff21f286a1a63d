/*
 * Turns one AMI event, a map of header names to values, into the JSON payloads of the console's
 * three live event kinds, and wraps a payload in a Server-Sent Events frame. Each converter first
 * reads the "Event" header and returns nullopt for kinds it does not handle, so a caller can offer
 * the same event to all three. A header the event lacks comes out as an empty string. Every
 * payload writes its keys in sorted byte order.
 */
#include "events/translate.h"

#include <array>
#include <charconv>

#include "json/writer.h"

namespace tellovarix::events {
namespace {

// A missing header and a header with an empty value give the same result, so callers cannot tell
// them apart.
std::string get(const asterisk::Event& e, const char* name) {
  auto it = e.find(name);
  return it == e.end() ? std::string() : it->second;
}

// Asterisk writes "<unknown>" where a caller id is absent.
std::string known(std::string v) { return v == "<unknown>" ? std::string() : v; }

// Allow-list for AsteriskEventJSON: any kind not named here is dropped. The bound 19 equals the
// entry count; a shorter list would leave empty entries that match an event whose Event header is
// missing.
constexpr std::array<std::string_view, 19> kConsoleKinds = {
    "Newchannel",
    "Newstate",
    "Hangup",
    "HangupRequest",
    "SoftHangupRequest",
    "DialBegin",
    "DialEnd",
    "NewCallerid",
    "NewConnectedLine",
    "BridgeEnter",
    "BridgeLeave",
    "OriginateResponse",
    "Hold",
    "Unhold",
    "DeviceStateChange",
    "ContactStatus",
    "PeerStatus",
    "Registry",
    "OutboundRegistration",
};

// "PJSIP/1001" gives "1001". Any other technology, such as "SIP/1001", gives "", which makes
// ExtensionStatusJSON return nullopt.
std::string pjsipEndpoint(const std::string& device) {
  constexpr std::string_view kPrefix = "PJSIP/";
  if (!device.starts_with(kPrefix)) return "";
  return device.substr(kPrefix.size());
}

}  // namespace

std::optional<std::string> AsteriskEventJSON(const asterisk::Event& event) {
  const std::string kind = get(event, "Event");
  bool wanted = false;
  for (std::string_view k : kConsoleKinds) wanted = wanted || k == kind;
  if (!wanted) return std::nullopt;
  json::Writer w(512);
  w.BeginObject();
  // Every header is copied as a string, the "Event" header included.
  for (const auto& [name, value] : event) w.Key(name).String(value);  // std::map: byte order
  w.EndObject();
  return w.Take();
}

std::optional<std::string> CallEventJSON(const asterisk::Event& event) {
  const std::string kind = get(event, "Event");
  const char* what = kind == "Newchannel" ? "started"
                     : kind == "Newstate" ? "state"
                     : kind == "Hangup"   ? "ended"
                                          : nullptr;
  if (what == nullptr) return std::nullopt;
  json::Writer w(384);
  w.BeginObject()
      .Key("caller_id_name")
      .String(known(get(event, "CallerIDName")))
      .Key("caller_id_num")
      .String(known(get(event, "CallerIDNum")))
      .Key("cause");
  // The "cause" key is always present so the object keeps one shape: the hangup cause text for
  // Hangup, null for the other two kinds.
  if (kind == "Hangup") {
    w.String(get(event, "Cause-txt"));
  } else {
    w.Null();
  }
  // Keys stay in alphabetical order here, matching the shape documented in the header.
  w.Key("channel").String(get(event, "Channel")).Key("context").String(get(event, "Context"));
  w.Key("event").String(what).Key("exten").String(get(event, "Exten"));
  w.Key("linked_id").String(get(event, "Linkedid"));
  w.Key("state").String(get(event, "ChannelStateDesc"));
  w.Key("uniqueid").String(get(event, "Uniqueid")).EndObject();
  return w.Take();
}

std::optional<std::string> ExtensionStatusJSON(const asterisk::Event& event) {
  const std::string kind = get(event, "Event");
  std::string endpoint, what, state, uri;
  std::optional<double> roundtrip;
  // DeviceStateChange and PeerStatus name the endpoint with a technology prefix, while
  // ContactStatus gives the bare endpoint name.
  if (kind == "DeviceStateChange") {
    endpoint = pjsipEndpoint(get(event, "Device"));
    what = "device";
    state = get(event, "State");
  } else if (kind == "PeerStatus") {
    endpoint = pjsipEndpoint(get(event, "Peer"));
    what = "peer";
    state = get(event, "PeerStatus");
  } else if (kind == "ContactStatus") {
    endpoint = get(event, "EndpointName");
    what = "contact";
    state = get(event, "ContactStatus");
    uri = get(event, "URI");
    // "1500" microseconds becomes 1.5 ms. An absent or empty value, trailing characters, zero or a
    // negative number leave roundtrip unset, and the key is written as null.
    const std::string usec = get(event, "RoundtripUsec");
    long long v = 0;
    auto [end, ec] = std::from_chars(usec.data(), usec.data() + usec.size(), v);
    if (ec == std::errc() && end == usec.data() + usec.size() && v > 0) {
      roundtrip = static_cast<double>(v) / 1000.0;
    }
  }
  // A kind not handled above, or a non-PJSIP device or peer, leaves endpoint empty.
  if (endpoint.empty()) return std::nullopt;
  json::Writer w(256);
  w.BeginObject().Key("endpoint").String(endpoint).Key("kind").String(what).Key("roundtrip_ms");
  if (roundtrip) {
    w.Double(*roundtrip);
  } else {
    w.Null();
  }
  w.Key("state").String(state).Key("uri").String(uri).EndObject();
  return w.Take();
}

std::string Frame(std::string_view name, std::string_view json) {
  std::string out;
  // 16 is exactly the fixed text: "event: " (7), "\ndata: " (7) and "\n\n" (2).
  out.reserve(name.size() + json.size() + 16);
  // The payload goes out as a single data line, so it must not contain a line break.
  out.append("event: ").append(name).append("\ndata: ").append(json).append("\n\n");
  return out;
}

}  // namespace tellovarix::events
