/*
 * Tests the URL text helpers: joining group and route paths, percent-decoding paths and queries,
 * and escaping paths and HTML for redirect locations and bodies.
 */
#include "server/url_text.h"

#include <gtest/gtest.h>

namespace tellovarix::server {
namespace {

TEST(UrlText, JoinsGroupAndRoutePaths) {
  // A final slash on the second part is kept, doubled slashes merge even inside it, and an empty
  // second part returns the first unchanged.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/", "/health", "/health"},
      {"/api", "", "/api"},
      {"/api", "/", "/api/"},
      {"/api", "/extensions/", "/api/extensions/"},
      {"/api/", "extensions", "/api/extensions"},
      {"/api", "/calls//logs", "/api/calls/logs"},
      {"/", "/", "/"},
  };
  for (const auto& [a, b, out] : cases) EXPECT_EQ(JoinPaths(a, b), out) << a << " + " << b;
}

TEST(UrlText, DecodesPercentEscapes) {
  // In paths '+' stays literal, while the query decoder turns it into a space. Hex digits match in
  // any case. A truncated or non-hex escape gives nullopt.
  const std::pair<std::string, std::optional<std::string>> path_cases[] = {
      {"/plain", "/plain"},           {"/a%20b+c", "/a b+c"},  {"/%2e%2E/x", "/../x"},
      {"/caf%c3%A9", "/caf\xC3\xA9"}, {"/bad%", std::nullopt}, {"/bad%2", std::nullopt},
      {"/bad%zz", std::nullopt},
  };
  for (const auto& [in, out] : path_cases) EXPECT_EQ(PercentDecodePath(in), out) << in;
  EXPECT_EQ(PercentDecodeQuery("a+b%2B"), "a b+");
  EXPECT_EQ(PercentDecodeQuery("%G0"), std::nullopt);
}

TEST(UrlText, EscapesPathsForLocations) {
  // Sub-delimiters, ':' and '@' stay as they are, while space, '?', '#', '%' and non-ASCII bytes
  // become uppercase %XX.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/extensions/", "/api/extensions/"},
      {"/a b", "/a%20b"},
      {"/q?x#y", "/q%3Fx%23y"},
      {"/$&+,:;=@-_.~", "/$&+,:;=@-_.~"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/%", "/%25"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapePath(in), out) << in;
  EXPECT_EQ(HTMLEscape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
}

}  // namespace
}  // namespace tellovarix::server
