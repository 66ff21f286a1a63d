// The JSON form of Asterisk's live state (keys in byte order, as every assembled
// object of the API).
#pragma once

#include <cstdint>
#include <string>

#include "asterisk/live.h"

namespace tellovarix::json {
class Writer;
}

namespace tellovarix::api {

// {"active_channels":…,"contacts":[{"expires_at":RFC 3339|null,"roundtrip_ms":…|null,
//  "status":…,"uri":…,"user_agent":…}],"device_state":…,"name":…}
void WriteEndpoint(json::Writer& w, const asterisk::EndpointState& endpoint);

// Unix seconds as RFC 3339 in UTC ("2026-12-15T10:04:00Z").
std::string UTCTimestamp(std::int64_t unix_seconds);

}  // namespace tellovarix::api
