// The `timestamp` of the system answers: RFC 3339 in the process's local time zone,
// whole seconds, "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
#pragma once

#include <ctime>
#include <string>

namespace tellovarix::api {

std::string LocalTimestamp(std::time_t t);

}  // namespace tellovarix::api
