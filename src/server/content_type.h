// Content types of served files: by extension, else sniffed from the first bytes
// (the common signatures of the WHATWG MIME sniffing rules that browsers follow).
#pragma once

#include <string_view>

namespace tellovarix::server {

// The type for a file name's extension ("" when the extension is not known).
std::string_view ContentTypeByExtension(std::string_view name);

// The type the first bytes suggest; "application/octet-stream" when nothing fits
// and the bytes look binary.
std::string_view DetectContentType(std::string_view data);

}  // namespace tellovarix::server
