/*
 * Checks AppendCSVCell against a table of inputs. A cell with a comma, a quote or a line break is
 * wrapped in quotes, with inner quotes doubled. A text cell that starts with =, +, -, @ or a tab
 * also gets an apostrophe inside the quotes.
 */
#include "api/csv.h"

#include <gtest/gtest.h>

namespace tellovarix::api {
namespace {

TEST(CSV, QuotesWhatNeedsItAndMakesFormulasInert) {
  struct Case {
    const char* in;
    bool text;
    const char* out;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain 100", true, "plain 100"},
      {"a,b", true, "\"a,b\""},
      {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
      {"two\r\nlines", true, "\"two\r\nlines\""},
      {"lf\nonly", true, "\"lf\nonly\""},
      {"=1+2", true, "\"'=1+2\""},
      {"+44 20", true, "\"'+44 20\""},
      {"-3", true, "\"'-3\""},
      {"@SUM(A1)", true, "\"'@SUM(A1)\""},
      {"\tcmd", true, "\"'\tcmd\""},
      {"=\"x\",y", true, "\"'=\"\"x\"\",y\""},
      {"a=b", true, "a=b"},  // only a leading sign starts a formula
      {"-5", false, "-5"},   // numbers the server wrote stay numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starting from a non-empty buffer shows the cell is appended after what is there rather than
    // replacing it.
    std::string out = "x,";
    AppendCSVCell(out, c.in, c.text);
    EXPECT_EQ(out, std::string("x,") + c.out);
  }
}

}  // namespace
}  // namespace tellovarix::api
