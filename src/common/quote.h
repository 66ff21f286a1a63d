// Quoting of arbitrary text for logs and messages, the way operators' tools expect:
// double quotes, backslash escapes for quotes, backslashes and control
// characters, \xNN for bytes that are not UTF-8, \uNNNN for invisible code points;
// printable UTF-8 stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace tellovarix::text {

std::string Quote(std::string_view text);

}  // namespace tellovarix::text
