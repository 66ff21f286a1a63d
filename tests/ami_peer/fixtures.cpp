/*
 * Builds the exact bytes of manager-interface replies and events for a scripted peer to send.
 * Block turns an ordered header list into CRLF lines followed by an empty line. Reply and
 * ListEvent put Response or Event first, then ActionID only when an id is given, then the rest.
 * Channel makes the header set that CoreShowChannel and HangupEvent reuse. Each list answer pairs
 * a Reply start with ListEvent items and a Complete event whose count the caller supplies.
 * EndpointUnknown alone writes its text by hand.
 */
#include "fixtures.h"

namespace tellovarix::ami_peer {
namespace {

// Direct replies: Response, ActionID (if any), then the rest.
std::string Reply(const std::string& response, const std::string& id, const Headers& rest) {
  Headers h{{"Response", response}};
  // An empty id leaves out the line entirely rather than sending an empty value. LoginOk("") gives
  // "Response: Success\r\nMessage: Authentication accepted\r\n\r\n".
  if (!id.empty()) h.emplace_back("ActionID", id);
  h.insert(h.end(), rest.begin(), rest.end());
  return Block(h);
}

// List events: Event, ActionID (if any), then the rest; no Privilege.
std::string ListEvent(const std::string& event, const std::string& id, const Headers& rest) {
  Headers h{{"Event", event}};
  if (!id.empty()) h.emplace_back("ActionID", id);
  h.insert(h.end(), rest.begin(), rest.end());
  return Block(h);
}

}  // namespace

// Headers are written in vector order, and repeated names stay repeated. Values are copied as
// given, with no escaping of CR or LF.
std::string Block(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // The extra CRLF ends the block. {{"A", "1"}} becomes "A: 1\r\n\r\n", and an empty list gives
  // just "\r\n".
  out += "\r\n";
  return out;
}

namespace fixture {

// A single line with no blank line after it, unlike every Block.
std::string Banner() { return "Asterisk Call Manager/11.0.0\r\n"; }

std::string LoginOk(const std::string& id) {
  return Reply("Success", id, {{"Message", "Authentication accepted"}});
}

std::string LoginBad(const std::string& id) {
  return Reply("Error", id, {{"Message", "Authentication failed"}});
}

// Unsolicited, so it takes no id and carries a Privilege header, which Reply and ListEvent never
// add.
std::string FullyBooted() {
  return Block({{"Event", "FullyBooted"},
                {"Privilege", "system,all"},
                {"Uptime", "107"},
                {"LastReload", "107"},
                {"Status", "Fully Booted"}});
}

std::string SuccessfulAuth(const std::string& user) {
  return Block({{"Event", "SuccessfulAuth"},
                {"Privilege", "security,all"},
                {"EventTV", "2026-12-15T06:11:11.655+0000"},
                {"Severity", "Informational"},
                {"Service", "AMI"},
                {"EventVersion", "1"},
                {"AccountID", user},
                {"SessionID", "0x7f4138001ef0"},
                {"LocalAddress", "IPV4/TCP/127.0.0.1/5038"},
                {"RemoteAddress", "IPV4/TCP/127.0.0.1/43898"},
                {"UsingPassword", "0"},
                {"SessionTV", "2026-12-15T06:11:11.655+0000"}});
}

std::string PermissionDenied(const std::string& id) {
  return Reply("Error", id, {{"Message", "Permission denied"}});
}

std::string Goodbye(const std::string& id) {
  return Reply("Goodbye", id, {{"Message", "Thanks for all the fish."}});
}

std::string Pong(const std::string& id) {
  return Reply("Success", id, {{"Ping", "Pong"}, {"Timestamp", "1797315075.670620"}});
}

// Each line becomes its own Output header after Message. Lines {"a", "b"} give "Output: a" and
// then "Output: b". The caller chooses the Response value, for example "Error" for an unknown
// command.
std::string CommandOutput(const std::string& id, const std::string& response,
                          const std::vector<std::string>& lines) {
  Headers rest{{"Message", "Command output follows"}};
  for (const auto& line : lines) rest.emplace_back("Output", line);
  return Reply(response, id, rest);
}

std::string NoCommandProvided(const std::string& id) {
  return Reply("Error", id, {{"Message", "No command provided"}});
}

std::string UnknownAction(const std::string& id, const std::string& action) {
  return Reply("Error", id,
               {{"Message", "Invalid/unknown command: " + action +
                                ". Use Action: ListCommands to show available commands."}});
}

// RequestType carries the action name with an "Action: " prefix, and AccountID comes last.
std::string RequestBadFormat(const std::string& action, const std::string& user) {
  return Block({{"Event", "RequestBadFormat"},
                {"Privilege", "security,all"},
                {"EventTV", "2026-12-15T06:11:16.675+0000"},
                {"Severity", "Error"},
                {"Service", "AMI"},
                {"EventVersion", "1"},
                {"SessionID", "0x7f4150001d40"},
                {"LocalAddress", "IPV4/TCP/127.0.0.1/5038"},
                {"RemoteAddress", "IPV4/TCP/127.0.0.1/60570"},
                {"RequestType", "Action: " + action},
                {"SessionTV", "2026-12-15T06:11:16.674+0000"},
                {"AccountID", user}});
}

Headers Channel(const Headers& overrides) {
  Headers h{{"Channel", "Local/600@default-00000000;1"},
            {"ChannelState", "6"},
            {"ChannelStateDesc", "Up"},
            {"CallerIDNum", "<unknown>"},
            {"CallerIDName", "<unknown>"},
            {"ConnectedLineNum", "<unknown>"},
            {"ConnectedLineName", "<unknown>"},
            {"Language", "en"},
            {"AccountCode", ""},
            {"Context", "default"},
            {"Exten", "600"},
            {"Priority", "1"},
            {"Uniqueid", "1797315089.0"},
            {"Linkedid", "1797315089.0"},
            {"Application", "Wait"},
            {"ApplicationData", "30"},
            {"Duration", "00:00:01"},
            {"BridgeId", ""}};
  // Each override replaces every field of the same name in place, keeping its position, or is
  // appended after BridgeId if no field has that name. {"Exten", "102"} changes Exten where it
  // stands. A repeated override name ends with the later value.
  for (const auto& [k, v] : overrides) {
    bool replaced = false;
    for (auto& field : h) {
      if (field.first == k) {
        field.second = v;
        replaced = true;
      }
    }
    if (!replaced) h.emplace_back(k, v);
  }
  return h;
}

// The start is a Reply, opening with Response, while the items and the Complete event below are
// ListEvents, opening with Event.
std::string CoreShowChannelsStart(const std::string& id) {
  return Reply("Success", id, {{"EventList", "start"}, {"Message", "Channels will follow"}});
}

std::string CoreShowChannel(const std::string& id, const Headers& channel) {
  return ListEvent("CoreShowChannel", id, channel);
}

// ListItems is whatever count the caller passes; it is not compared with the events actually sent.
std::string CoreShowChannelsComplete(const std::string& id, std::size_t items) {
  return ListEvent("CoreShowChannelsComplete", id,
                   {{"EventList", "Complete"}, {"ListItems", std::to_string(items)}});
}

std::string EndpointsStart(const std::string& id) {
  return Reply("Success", id,
               {{"EventList", "start"},
                {"Message", "A listing of Endpoints follows, presented as EndpointList events"}});
}

std::string EndpointList(const std::string& id, const std::string& name) {
  return ListEvent("EndpointList", id,
                   {{"ObjectType", "endpoint"},
                    {"ObjectName", name},
                    {"Transport", "transport-udp"},
                    {"Aor", name},
                    {"Auths", name + "-auth"},
                    {"OutboundAuths", ""},
                    {"Contacts", ""},
                    {"DeviceState", "Unavailable"},
                    {"ActiveChannels", "0"}});
}

std::string EndpointListComplete(const std::string& id, std::size_t items) {
  return ListEvent("EndpointListComplete", id,
                   {{"EventList", "Complete"}, {"ListItems", std::to_string(items)}});
}

// Concatenates the start reply, four detail events and the Complete event into one string, all
// under the same id.
std::string EndpointDetailAll(const std::string& id, const std::string& name) {
  std::string out =
      Reply("Success", id,
            {{"EventList", "start"},
             {"Message", "Following are Events for each object associated with the Endpoint"}});
  out += ListEvent("EndpointDetail", id,
                   {{"ObjectType", "endpoint"},
                    {"ObjectName", name},
                    {"Context", "default"},
                    {"Disallow", ""},
                    {"Allow", "(ulaw|alaw)"},
                    {"Transport", "transport-udp"},
                    {"Aors", name},
                    {"Auth", name + "-auth"},
                    {"Callerid", "<unknown>"},
                    {"DeviceState", "Unavailable"},
                    {"ActiveChannels", "0"}});
  out += ListEvent("AuthDetail", id,
                   {{"ObjectType", "auth"},
                    {"ObjectName", name + "-auth"},
                    {"Username", name},
                    {"Password", "pw" + name + "-secret"},
                    {"AuthType", "userpass"},
                    {"EndpointName", name}});
  out += ListEvent("TransportDetail", id,
                   {{"ObjectType", "transport"},
                    {"ObjectName", "transport-udp"},
                    {"Protocol", "udp"},
                    {"Bind", "127.0.0.1:5060"},
                    {"EndpointName", name}});
  out += ListEvent("AorDetail", id,
                   {{"ObjectType", "aor"},
                    {"ObjectName", name},
                    {"MaxContacts", "1"},
                    {"TotalContacts", "0"},
                    {"ContactsRegistered", "0"},
                    {"EndpointName", name}});
  // "4" counts the four detail events above: EndpointDetail, AuthDetail, TransportDetail and
  // AorDetail. Adding or removing one means changing this.
  out += ListEvent("EndpointDetailComplete", id, {{"EventList", "Complete"}, {"ListItems", "4"}});
  return out;
}

// Written by hand because Block would end Message with CRLF. Id "7" and name "999" give "Response:
// Error\r\nActionID: 7\r\nMessage: Unable to retrieve endpoint 999\n\r\n\r\n".
std::string EndpointUnknown(const std::string& id, const std::string& name) {
  std::string out = "Response: Error\r\n";
  if (!id.empty()) out += "ActionID: " + id + "\r\n";
  out += "Message: Unable to retrieve endpoint " + name + "\n\r\n\r\n";
  return out;
}

std::string OriginateQueued(const std::string& id) {
  return Reply("Success", id, {{"Message", "Originate successfully queued"}});
}

std::string OriginateFailed(const std::string& id) {
  return Reply("Error", id, {{"Message", "Originate failed"}});
}

std::string OriginateResponse(const std::string& id, const std::string& response,
                              const std::string& channel, const std::string& context,
                              const std::string& exten) {
  // Unlike Reply, Event and Privilege come before ActionID, and Response follows it.
  Headers h{{"Event", "OriginateResponse"}, {"Privilege", "call,all"}};
  if (!id.empty()) h.emplace_back("ActionID", id);
  h.insert(h.end(), {{"Response", response},
                     {"Channel", channel},
                     {"Context", context},
                     {"Exten", exten},
                     {"Reason", response == "Success" ? "4" : "0"},
                     {"Uniqueid", "<unknown>"},
                     {"CallerIDNum", "<unknown>"},
                     {"CallerIDName", "<unknown>"}});
  return Block(h);
}

std::string ChannelHungup(const std::string& id) {
  return Reply("Success", id, {{"Message", "Channel Hungup"}});
}

std::string NoSuchChannel(const std::string& id) {
  return Reply("Error", id, {{"Message", "No such channel"}});
}

// Copies the channel's headers in their order but skips Application, ApplicationData, Duration and
// BridgeId, then appends the two Cause fields. Overrides made through Channel therefore carry
// over, unless they use one of those four names.
std::string HangupEvent(const Headers& channel) {
  Headers h{{"Event", "Hangup"}, {"Privilege", "call,all"}};
  for (const auto& [k, v] : channel) {
    if (k == "Application" || k == "ApplicationData" || k == "Duration" || k == "BridgeId") {
      continue;
    }
    h.emplace_back(k, v);
  }
  h.emplace_back("Cause", "16");
  h.emplace_back("Cause-txt", "Normal Clearing");
  return Block(h);
}

}  // namespace fixture
}  // namespace tellovarix::ami_peer
