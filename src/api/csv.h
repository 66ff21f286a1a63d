// Cells of RFC 4180 CSV, as spreadsheets read them.
#pragma once

#include <string>
#include <string_view>

namespace tellovarix::api {

// Appends one cell: quoted when it holds a comma, a quote, CR or LF (quotes
// doubled). A text cell that starts with '=', '+', '-', '@', a tab or CR would be
// run as a formula by spreadsheets; it gets a leading apostrophe so it stays text.
// Numbers the server wrote itself are passed with `text` false and left as they are.
void AppendCSVCell(std::string& out, std::string_view value, bool text = true);

}  // namespace tellovarix::api
