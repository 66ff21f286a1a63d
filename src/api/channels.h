// Live channels as Asterisk lists them (CoreShowChannel events) and their JSON form.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "asterisk/ami.h"

namespace tellovarix::json {
class Writer;
}

namespace tellovarix::api {

// "HH:MM:SS" (hours may exceed two digits) as whole seconds; anything else is 0.
std::int64_t DurationSeconds(std::string_view text);

// One channel as an object with the keys application, bridge_id, caller_id, channel,
// destination, duration, linked_id, src, state, uniqueid; "<unknown>" becomes "".
void WriteChannel(json::Writer& w, const asterisk::Event& event);

// The channel to hang up for a path segment: the Channel of the live channel whose
// Uniqueid equals it, else the segment itself taken as a channel name.
std::string_view ChannelToHangUp(std::string_view segment,
                                 const std::vector<asterisk::Event>& live);

}  // namespace tellovarix::api
