// The operations the API uses, each one or more actions over SendAction.
#include <set>

#include "asterisk/ami.h"
#include "asterisk/framing.h"

namespace tellovarix::asterisk {

// Three actions in turn (version, channel list, endpoints); the first one that fails ends the call
// with its error.
Result<SystemStatus> AMIClient::GetSystemStatus() {
  auto version = SendAction({{"Action", "Command"}, {"Command", "core show version"}});
  if (!version.ok()) return version.error();
  // Asterisk's CoreShowChannels answer carries no totals; they are counted from
  // the event list it announces. A peer that does send the totals is believed.
  auto channels = SendListAction({{"Action", "CoreShowChannels"}});
  if (!channels.ok()) return channels.error();
  auto endpoints = SendAction({{"Action", "PJSIPShowEndpoints"}});
  if (!endpoints.ok()) return endpoints.error();

  // One channel per CoreShowChannel event and one call per distinct Linkedid: Linkedids a, a and b
  // give channels "3" and calls "2".
  std::size_t listed = 0;
  std::set<std::string> calls;
  for (const Event& e : channels->second) {
    if (HeaderOr(e, "Event") != "CoreShowChannel") continue;
    ++listed;
    calls.insert(HeaderOr(e, "Linkedid"));
  }
  const Event& answer = channels->first;
  SystemStatus status;
  // The version is the command answer's Output header, empty when absent.
  status.version = HeaderOr(*version, "Output");
  auto total_channels = answer.find("TotalChannels");
  status.channels =
      total_channels != answer.end() ? total_channels->second : std::to_string(listed);
  auto total_calls = answer.find("TotalCalls");
  status.active_calls =
      total_calls != answer.end() ? total_calls->second : std::to_string(calls.size());
  // Reached only when all three actions got answers.
  status.connected = true;
  return status;
}

Status AMIClient::Originate(std::string_view extension, std::string_view context,
                            std::string_view caller_id, std::string_view destination) {
  // Dials the endpoint's PJSIP channel and, once it answers, continues in `context` at
  // `destination`, priority 1, with a 30000 ms ring time-out.
  auto answer = SendAction({
      {"Action", "Originate"},
      {"Channel", "PJSIP/" + std::string(extension)},
      {"Context", std::string(context)},
      {"Exten", std::string(destination)},
      {"Priority", "1"},
      {"CallerID", std::string(caller_id)},
      {"Timeout", "30000"},
      {"Async", "true"},
  });
  if (!answer.ok()) return answer.error();
  // Any other Response becomes an error carrying Asterisk's Message.
  if (HeaderOr(*answer, "Response") == "Success") return Status::Ok();
  return Error("originate failed: " + HeaderOr(*answer, "Message"));
}

Result<Event> AMIClient::GetExtensionStatus(std::string_view endpoint) {
  // Uses SendAction, not SendListAction, so the result is the direct answer event only.
  return SendAction({{"Action", "PJSIPShowEndpoint"}, {"Endpoint", std::string(endpoint)}});
}

Result<std::vector<Event>> AMIClient::GetActiveChannels() {
  auto channels = SendListAction({{"Action", "CoreShowChannels"}});
  if (!channels.ok()) return channels.error();
  // Unlike GetSystemStatus, a non-Success answer is an error here.
  if (HeaderOr(channels->first, "Response") != "Success") {
    return Error("listing channels failed: " + HeaderOr(channels->first, "Message"));
  }
  std::vector<Event> out;
  out.reserve(channels->second.size());
  // Matching events are moved out of the list, which is not read again; events of any other kind
  // are dropped.
  for (Event& e : channels->second) {
    if (HeaderOr(e, "Event") == "CoreShowChannel") out.push_back(std::move(e));
  }
  return out;
}

Status AMIClient::Hangup(std::string_view channel) {
  auto answer = SendAction({{"Action", "Hangup"}, {"Channel", std::string(channel)}});
  if (!answer.ok()) return answer.error();
  // Any other Response becomes an error carrying Asterisk's Message.
  if (HeaderOr(*answer, "Response") == "Success") return Status::Ok();
  return Error("hangup failed: " + HeaderOr(*answer, "Message"));
}

}  // namespace tellovarix::asterisk
