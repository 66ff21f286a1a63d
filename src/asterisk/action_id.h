// ActionIDs: the decimal nanoseconds since the Unix epoch, made strictly
// increasing so two actions in the same nanosecond (or after a clock step back)
// still get distinct identifiers.
#pragma once

#include <string>

namespace tellovarix::asterisk {

std::string NextActionID();

}  // namespace tellovarix::asterisk
