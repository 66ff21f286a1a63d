/*
 * Exercises the embedded asset tree and the routes SetupStaticAssets installs on a Router. The
 * AssetTree tests check name rules, the version filled into the page, and the tree's order and
 * contents. The route tests send a request through Exchange against a Router and check the status,
 * body and headers: files under /assets/, redirects, fallback to the console page, single byte
 * ranges, content types, and a 500 when the tree has no page. keepAPIPathsAway is passed in ahead
 * of the page, so unmatched /api/ paths answer a JSON 404 instead.
 */
#include "server/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

#include "common/version.h"
#include "exchange.h"
#include "server/content_type.h"

namespace tellovarix::server {
namespace {

using testing::Exchange;

// Expected header values and API 404 body, compared verbatim against what the routes send.
constexpr std::string_view kHTML = "text/html; charset=utf-8";
constexpr std::string_view kJSON = "application/json; charset=utf-8";
constexpr std::string_view kNotFound = R"({"error":"API endpoint not found"})";

// A valid name is relative, with no leading or trailing slash, no empty segment and no "." or ".."
// segment; the single name "." opens the tree's top. Lookup is case-sensitive, so "Index.html"
// misses.
TEST(AssetTree, AnswersOnlyValidNames) {
  const AssetTree& tree = EmbeddedAssets();
  const std::pair<std::string, bool> cases[] = {
      {"index.html", true},
      {"js/main.js", true},
      {"css/main.css", true},
      {"js", true},
      {".", true},
      {"", false},
      {"/index.html", false},
      {"js/", false},
      {"js//main.js", false},
      {"./index.html", false},
      {"js/../index.html", false},
      {"..", false},
      {"js/missing.js", false},
      {"Index.html", false},
  };
  for (const auto& [name, found] : cases) EXPECT_EQ(tree.Open(name).has_value(), found) << name;
  EXPECT_TRUE(tree.Open("js")->is_dir);
  EXPECT_TRUE(tree.Open(".")->is_dir);
  // Read yields bytes only for files; a directory opens but has nothing to read.
  EXPECT_FALSE(tree.Read("js").has_value());
  // ReadAsset answers the same as Read on the embedded tree.
  EXPECT_EQ(ReadAsset("index.html"), tree.Read("index.html"));
}

// The page names the version the program reports, filled in from the project's version
// when the tree is embedded; no placeholder is left for a browser to show.
TEST(AssetTree, ThePageNamesTheProgramsVersion) {
  // The page must be embedded; every later find runs on its text.
  const std::string_view page = *ReadAsset("index.html");
  const std::string version(kVersion);
  EXPECT_NE(page.find("<title>Tellovarix v" + version + " - Modern PBX for Asterisk</title>"),
            std::string_view::npos);
  EXPECT_NE(page.find("<h1>Welcome to Tellovarix v" + version + "</h1>"), std::string_view::npos);
  // No "{{" left means no template placeholder survived the embedding.
  EXPECT_EQ(page.find("{{"), std::string_view::npos);
}

TEST(AssetTree, EmbedsTheTreeSortedWithDirectoriesAndNoHiddenFiles) {
  std::span<const AssetEntry> entries = EmbeddedAssets().Entries();
  ASSERT_FALSE(entries.empty());
  // Strict less-than on neighbours proves both the sort order and that no name appears twice.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
  for (const AssetEntry& e : entries) {
    EXPECT_TRUE(IsValidAssetName(e.name)) << e.name;
    // Neither a nested segment nor the first one may start with '.', so no hidden file is
    // embedded.
    EXPECT_EQ(e.name.find("/."), std::string_view::npos) << e.name;
    EXPECT_NE(e.name.front(), '.') << e.name;
    if (e.is_dir) {
      EXPECT_TRUE(e.data.empty()) << e.name;
    }
  }
  for (std::string_view dir : {"css", "js"}) {
    auto entry = EmbeddedAssets().Open(dir);
    ASSERT_TRUE(entry.has_value()) << dir;
    EXPECT_TRUE(entry->is_dir) << dir;
  }
}

// What the assembly puts before the console page: unknown API paths answer in JSON.
void keepAPIPathsAway(Context& ctx) {
  if (ctx.Path().starts_with("/api/")) ctx.AbortWithJSON(404, std::string(kNotFound));
}

class StaticAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The GET route is added after the static setup, so a POST to the same path goes to the
    // fallback, where keepAPIPathsAway answers it with the JSON 404.
    SetupStaticAssets(router, {keepAPIPathsAway});
    router.GET("/api/system/stats", {[](Context& ctx) { ctx.JSON(200, "{}"); }});
  }
  std::string Page() const { return std::string(*ReadAsset("index.html")); }
  Router router;
};

struct AnswerCase {
  std::string method;
  std::string target;
  int status;
  // An empty content_type is mapped to "<absent>", the value Exchange::Header gives for a missing
  // header.
  std::string_view content_type;  // "" when no Content-Type header is expected
  std::string body;               // "<page>" for the console page
  std::string location = "<absent>";
};

TEST_F(StaticAssetsTest, ServesFilesRedirectsAndFallsBackToTheConsolePage) {
  const std::string script(*ReadAsset("js/main.js"));
  const std::string style(*ReadAsset("css/main.css"));
  // "/assets" redirects to "/assets/". "/assets/index.html" redirects to "./" and a directory
  // without a slash to "js/", each keeping its query. A directory with a slash gives the page, not
  // a listing. Any path with "..", ".", an encoded dot or a doubled slash gets the page rather
  // than a file, and so does a POST to a file. HEAD expects the full body here, as Response keeps
  // it.
  const AnswerCase cases[] = {
      {"GET", "/", 200, kHTML, "<page>"},
      {"GET", "/trunks", 200, kHTML, "<page>"},
      {"GET", "/api", 200, kHTML, "<page>"},
      {"GET", "/api/", 404, kJSON, std::string(kNotFound)},
      {"GET", "/api/nothing", 404, kJSON, std::string(kNotFound)},
      {"DELETE", "/api/nothing", 404, kJSON, std::string(kNotFound)},
      {"POST", "/api/system/stats", 404, kJSON, std::string(kNotFound)},
      {"POST", "/", 200, kHTML, "<page>"},
      {"HEAD", "/trunks", 200, kHTML, "<page>"},
      {"GET", "/assets/js/main.js", 200, "text/javascript; charset=utf-8", script},
      {"HEAD", "/assets/js/main.js", 200, "text/javascript; charset=utf-8", script},
      {"GET", "/assets/css/main.css", 200, "text/css; charset=utf-8", style},
      {"GET", "/assets/js/missing.js", 200, kHTML, "<page>"},
      {"GET", "/assets", 301, kHTML, "<a href=\"/assets/\">Moved Permanently</a>.\n\n", "/assets/"},
      {"GET", "/assets/", 200, kHTML, "<page>"},
      {"GET", "/assets/index.html", 301, "", "", "./"},
      {"GET", "/assets/index.html?v=2", 301, "", "", "./?v=2"},
      {"GET", "/assets/js", 301, "", "", "js/"},
      {"GET", "/assets/js?v=1", 301, "", "", "js/?v=1"},
      {"GET", "/assets/js/", 200, kHTML, "<page>"},
      {"GET", "/assets/js/main.js/", 200, kHTML, "<page>"},
      // Nothing outside the tree, however the path is spelled.
      {"GET", "/assets/../index.html", 200, kHTML, "<page>"},
      {"GET", "/assets/js/../../../etc/passwd", 200, kHTML, "<page>"},
      {"GET", "/assets/%2e%2e/%2e%2e/etc/passwd", 200, kHTML, "<page>"},
      {"GET", "/assets/./js/main.js", 200, kHTML, "<page>"},
      {"GET", "/assets//js/main.js", 200, kHTML, "<page>"},
      {"POST", "/assets/js/main.js", 200, kHTML, "<page>"},
  };
  for (const AnswerCase& c : cases) {
    Exchange ex(c.method, c.target);
    Response& res = ex.Serve(router);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(ex.Header("Content-Type"),
              c.content_type.empty() ? "<absent>" : std::string(c.content_type));
    EXPECT_EQ(res.body, c.body == "<page>" ? Page() : c.body);
    EXPECT_EQ(ex.Header("Location"), c.location);
    // No answer, file, page or redirect, carries Last-Modified or Cache-Control.
    EXPECT_EQ(ex.Header("Last-Modified"), "<absent>");
    EXPECT_EQ(ex.Header("Cache-Control"), "<absent>");
    // Files and the page carry their validator; redirects and API answers none.
    if (c.status == 200) {
      // The validator is 16 lowercase hex digits in quotes.
      EXPECT_TRUE(std::regex_match(ex.Header("ETag"), std::regex("\"[0-9a-f]{16}\"")))
          << ex.Header("ETag");
    } else {
      EXPECT_EQ(ex.Header("ETag"), "<absent>");
    }
  }
}

TEST_F(StaticAssetsTest, TheFallbackSetsOnlyItsTypeValidatorAndVary) {
  Exchange ex("GET", "/calls");
  ex.Serve(router);
  std::vector<std::string> names;
  for (const auto& [name, value] : ex.response.headers) names.push_back(name);
  // Sorting makes the check independent of header order, and the exact list proves nothing else is
  // set.
  std::sort(names.begin(), names.end());
  // The page is large enough to have a gzip form, so caches must key on the encoding.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "ETag", "Vary"}));
  // The fallback's ETag is the page entry's own, so it changes only when the page does.
  EXPECT_EQ(ex.Header("ETag"), EmbeddedAssets().Open("index.html")->etag);
  EXPECT_EQ(ex.Header("Vary"), "Accept-Encoding");
}

TEST_F(StaticAssetsTest, HonoursOneByteRange) {
  const std::string script(*ReadAsset("js/main.js"));
  const std::string size = std::to_string(script.size());
  const std::string etag(EmbeddedAssets().Open("js/main.js")->etag);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {{}, 200, "<absent>", script},
      {{{"Range", "bytes=0-9"}}, 206, "bytes 0-9/" + size, script.substr(0, 10)},
      {{{"Range", "bytes=10-"}},
       206,
       "bytes 10-" + std::to_string(script.size() - 1) + "/" + size,
       script.substr(10)},
      {{{"Range", "bytes=-5"}},
       206,
       "bytes " + std::to_string(script.size() - 5) + "-" + std::to_string(script.size() - 1) +
           "/" + size,
       script.substr(script.size() - 5)},
      {{{"Range", "bytes=5-100000"}},
       206,
       "bytes 5-" + std::to_string(script.size() - 1) + "/" + size,
       script.substr(5)},
      // Several ranges, or an If-Range naming another version: the whole file.
      {{{"Range", "bytes=0-1,4-5"}}, 200, "<absent>", script},
      {{{"Range", "bytes=0-9"}, {"If-Range", "\"x\""}}, 200, "<absent>", script},
      {{{"Range", "bytes=0-9"}, {"If-Range", etag}},
       206,
       "bytes 0-9/" + size,
       script.substr(0, 10)},
      {{{"Range", "bytes=" + size + "-"}},
       416,
       "bytes */" + size,
       "invalid range: failed to overlap\n"},
      {{{"Range", "bytes=-0"}}, 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {{{"Range", "items=0-9"}}, 416, "<absent>", "invalid range\n"},
      {{{"Range", "bytes=9-0"}}, 416, "<absent>", "invalid range\n"},
      {{{"Range", "bytes=a-b"}}, 416, "<absent>", "invalid range\n"},
  };
  for (const Case& c : cases) {
    Exchange ex("GET", "/assets/js/main.js");
    for (const auto& [k, v] : c.headers) ex.request.headers.emplace_back(k, v);
    Response& res = ex.Serve(router);
    // Labels each case by its first header's value, which is the Range text.
    SCOPED_TRACE(c.headers.empty() ? "no range" : c.headers[0].second);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(ex.Header("Content-Range"), c.content_range);
    EXPECT_EQ(res.body, c.body);
    // Accept-Ranges is expected on every 200 and 206, and not checked on a 416.
    if (c.status != 416) {
      EXPECT_EQ(ex.Header("Accept-Ranges"), "bytes");
    }
  }
}

// With no index.html in the tree, every fallback answers a 500 in plain text, even at "/assets/".
// The API middleware still answers first for "/api/x".
TEST(StaticAssets, AnswersFailedToLoadWhenThePageIsMissing) {
  // Each entry lists its name, whether it is a directory, and its bytes.
  static constexpr AssetEntry kEntries[] = {{"js", true, {}}, {"js/app.js", false, "x"}};
  static const AssetTree tree(kEntries);
  Router router;
  SetupStaticAssets(router, tree, {keepAPIPathsAway});
  const AnswerCase cases[] = {
      {"GET", "/", 500, "text/plain; charset=utf-8", "Failed to load application"},
      {"GET", "/assets/missing", 500, "text/plain; charset=utf-8", "Failed to load application"},
      // The tree's top has no page: no listing either.
      {"GET", "/assets/", 500, "text/plain; charset=utf-8", "Failed to load application"},
      {"GET", "/api/x", 404, kJSON, std::string(kNotFound)},
  };
  for (const AnswerCase& c : cases) {
    Exchange ex(c.method, c.target);
    Response& res = ex.Serve(router);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(ex.Header("Content-Type"), c.content_type) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
  }
}

// With no middleware given, an API path is just another unknown path and gets the page with 200.
TEST(StaticAssets, KnowsNoProductPathsOfItsOwn) {
  Router router;
  SetupStaticAssets(router);
  Exchange ex("GET", "/api/nothing");
  Response& res = ex.Serve(router);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, *ReadAsset("index.html"));
}

// The extension decides the type even when the bytes disagree: "b.PNG" is image/png though its
// data is text, so the match ignores case. Without a known extension the bytes decide: "c.data" by
// its PNG signature, and "d" as HTML after leading blanks. "e.bin" is octet-stream and "f.unknown"
// plain text.
TEST(StaticAssets, TypesFilesByExtensionElseBySniffing) {
  static constexpr AssetEntry kEntries[] = {
      {"a.svg", false, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"b.PNG", false, "anything"},
      {"c.data", false, std::string_view("\x89PNG\r\n\x1a\n....", 12)},
      {"d", false, "  <!DOCTYPE html><html></html>"},
      {"e.bin", false, std::string_view("\x00\x01\x02", 3)},
      {"f.unknown", false, "plain words\n"},
      {"g", false, "<?xml version=\"1.0\"?><r/>"},
      {"index.html", false, "<p>page</p>"},
  };
  static const AssetTree tree(kEntries);
  Router router;
  SetupStaticAssets(router, tree);
  const std::pair<std::string, std::string> cases[] = {
      {"a.svg", "image/svg+xml"},
      {"b.PNG", "image/png"},
      {"c.data", "image/png"},
      {"d", "text/html; charset=utf-8"},
      {"e.bin", "application/octet-stream"},
      {"f.unknown", "text/plain; charset=utf-8"},
      {"g", "text/xml; charset=utf-8"},
  };
  for (const auto& [name, type] : cases) {
    Exchange ex("GET", "/assets/" + name);
    Response& res = ex.Serve(router);
    EXPECT_EQ(res.status, 200) << name;
    EXPECT_EQ(ex.Header("Content-Type"), type) << name;
    EXPECT_EQ(res.body, tree.Read(name).value()) << name;
  }
}

// Leading blanks are skipped before an HTML match, and the tag match ignores case. A byte-order
// mark marks text, and empty input falls back to plain text.
TEST(ContentType, SniffsCommonSignatures) {
  const std::pair<std::string, std::string> cases[] = {
      {"<HTML><body>", "text/html; charset=utf-8"},
      {"\n\t<!-- note -->", "text/html; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},  // a tag name must end with a blank or '>'
      {"GIF89a....", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"%PDF-1.7", "application/pdf"},
      {"wOF2....", "font/woff2"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(DetectContentType(data), type) << data;
}

}  // namespace
}  // namespace tellovarix::server
