// From AMI events to the live events the console knows. Each returns the JSON
// payload, or nullopt when the event is not one of that kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "asterisk/ami.h"

namespace tellovarix::events {

// The event as an object of its header names and values, only for the kinds the
// console uses (channel, device, contact, peer and registration events). Events
// that can carry secrets or arbitrary variables (VarSet, Newexten's AppData,
// security events, AuthDetail) never pass.
std::optional<std::string> AsteriskEventJSON(const asterisk::Event& event);

// A call started (Newchannel), changed state (Newstate) or ended (Hangup):
// {"caller_id_name","caller_id_num","cause","channel","context","event","exten",
//  "linked_id","state","uniqueid"} with "event" one of started, state, ended.
std::optional<std::string> CallEventJSON(const asterisk::Event& event);

// A PJSIP endpoint's device state, contact or reachability changed
// (DeviceStateChange, ContactStatus, PeerStatus):
// {"endpoint","kind":"device"|"contact"|"peer","roundtrip_ms","state","uri"}.
std::optional<std::string> ExtensionStatusJSON(const asterisk::Event& event);

// One Server-Sent Events frame: "event: <name>\ndata: <json>\n\n".
std::string Frame(std::string_view name, std::string_view json);

}  // namespace tellovarix::events
