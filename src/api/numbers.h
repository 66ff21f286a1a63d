// Numbers taken from the request path and query (":id", "limit", "offset").
#pragma once

#include <cstdint>
#include <string_view>

namespace tellovarix::api {

// Optional leading '+' or '-', then one or more decimal digits; anything else
// (empty, letters, blanks, '.', an exponent) reads as 0. Values beyond the int64
// range read as the nearest bound.
std::int64_t ParseInt(std::string_view text);

}  // namespace tellovarix::api
