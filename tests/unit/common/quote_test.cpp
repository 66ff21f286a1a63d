#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tellovarix {
namespace {

TEST(Quote, EscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"/health", R"("/health")"},
      {"/a b", R"("/a b")"},
      {"/q\"x\\y", R"("/q\"x\\y")"},
      {"/\n\r\t\x01\x7f", R"("/\n\r\t\x01\x7f")"},
      {"/caf\xC3\xA9", "\"/caf\xC3\xA9\""},     // printable UTF-8 stays
      {"/\xC3\x28", R"("/\xc3(")"},             // invalid UTF-8 byte by byte
      {"/\xE2\x80\xA8", R"("/\u2028")"},        // invisible line separator
      {"/\xC2\xA0", R"("/\u00a0")"},            // no-break space
      {"/\xED\xA0\x80", R"("/\xed\xa0\x80")"},  // a surrogate is not UTF-8
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\xff", R"("\xff")"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(text::Quote(in), expected);
}

}  // namespace
}  // namespace tellovarix
