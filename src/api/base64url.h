// Unpadded base64url (RFC 4648 §5 without '='), the segment encoding of bearer tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tellovarix::api {

std::string Base64URLEncode(std::string_view bytes);

// nullopt for padding, any character outside the alphabet, or a length that no
// encoding produces (4n+1). Unused low bits of the last character are ignored.
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace tellovarix::api
