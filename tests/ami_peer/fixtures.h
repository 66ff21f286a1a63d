// Asterisk 22.10.1's messages in their wire form (CRLF lines, an empty line after
// each block), as recorded in transcripts/. ActionID lines appear only when the
// action carried one, as Asterisk does.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellovarix::ami_peer {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "Name: value\r\n" per header (an empty value keeps its blank), then "\r\n".
std::string Block(const Headers& headers);

namespace fixture {

inline constexpr std::string_view kVersionLine =
    "Asterisk 22.10.1 built by root @ vm on a x86_64 running Linux on 2026-12-15 05:58:35 UTC";

std::string Banner();
std::string LoginOk(const std::string& id);
std::string LoginBad(const std::string& id);
std::string FullyBooted();
std::string SuccessfulAuth(const std::string& user);
std::string PermissionDenied(const std::string& id);
std::string Goodbye(const std::string& id);
std::string Pong(const std::string& id);
std::string CommandOutput(const std::string& id, const std::string& response,
                          const std::vector<std::string>& lines);
std::string NoCommandProvided(const std::string& id);
std::string UnknownAction(const std::string& id, const std::string& action);
std::string RequestBadFormat(const std::string& action, const std::string& user);

// A channel as CoreShowChannel lists it; `overrides` replace or add fields.
Headers Channel(const Headers& overrides);
std::string CoreShowChannelsStart(const std::string& id);
std::string CoreShowChannel(const std::string& id, const Headers& channel);
std::string CoreShowChannelsComplete(const std::string& id, std::size_t items);

std::string EndpointsStart(const std::string& id);
std::string EndpointList(const std::string& id, const std::string& name);
std::string EndpointListComplete(const std::string& id, std::size_t items);
// The known-endpoint answer and its detail events (EndpointDetail is abridged to
// the fields that matter; the recorded one has 144 headers).
std::string EndpointDetailAll(const std::string& id, const std::string& name);
// Asterisk ends this Message value with a bare LF: "...endpoint 999\n\r\n\r\n".
std::string EndpointUnknown(const std::string& id, const std::string& name);

std::string OriginateQueued(const std::string& id);
std::string OriginateFailed(const std::string& id);
std::string OriginateResponse(const std::string& id, const std::string& response,
                              const std::string& channel, const std::string& context,
                              const std::string& exten);

std::string ChannelHungup(const std::string& id);
std::string NoSuchChannel(const std::string& id);
std::string HangupEvent(const Headers& channel);

}  // namespace fixture
}  // namespace tellovarix::ami_peer
