/*
 * Writes one CSV cell onto a line, quoting it only when needed and keeping formula starters as
 * text.
 */
#include "api/csv.h"

namespace tellovarix::api {

void AppendCSVCell(std::string& out, std::string_view value, bool text) {
  const bool inert = text && !value.empty() &&
                     (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                      value[0] == '\t' || value[0] == '\r');
  const bool quoted = inert || value.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    out += value;
    return;
  }
  out += '"';
  // "=1+1" comes out as "'=1+1": the apostrophe goes inside the quotes, and such a cell is quoted
  // even without a comma.
  if (inert) out += '\'';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace tellovarix::api
