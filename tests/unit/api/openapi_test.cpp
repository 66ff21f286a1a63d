// The OpenAPI description built into the binary against the router's table: both must
// name exactly the same routes and methods, so a route added without its description (or
// a description left behind by a removed route) fails here, by name.
#include "api/openapi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "api/routes.h"
#include "common/version.h"
#include "database/db.h"
#include "serve.h"
#include "server/router.h"

namespace tellovarix::api {
namespace {

// "/api/extensions/{id}/status" → "/api/extensions/:id/status", the router's spelling.
std::string routerPath(const std::string& described) {
  std::string out;
  for (char c : described) {
    if (c == '{') {
      out += ':';
    } else if (c != '}') {
      out += c;
    }
  }
  return out;
}

std::string describedPath(const std::string& routed) {
  std::string out;
  bool in_param = false;
  for (char c : routed) {
    if (c == ':') {
      out += '{';
      in_param = true;
    } else if (c == '/' && in_param) {
      out += "}/";
      in_param = false;
    } else {
      out += c;
    }
  }
  if (in_param) out += '}';
  return out;
}

class OpenAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (std::filesystem::temp_directory_path() / "tvx-openapi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    auto db = database::Open(dir_ + "/store.db", "route-table-test");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
    RouteOptions options;
    options.key = "route-table-key";
    SetupRoutes(router_, *db_, nullptr, std::move(options));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::unique_ptr<database::DB> db_;
  server::Router router_;
};

TEST_F(OpenAPITest, DescribesExactlyTheRoutesTheRouterAnswers) {
  const auto doc = nlohmann::json::parse(OpenAPIDocument());
  static const std::set<std::string> kMethods = {"get",   "put",  "post",   "delete",
                                                 "patch", "head", "options"};
  std::set<std::string> described;
  for (const auto& [path, item] : doc.at("paths").items()) {
    // The API's table; /health belongs to the assembly and is checked on the real binary.
    if (!path.starts_with("/api/")) continue;
    for (const auto& [method, operation] : item.items()) {
      if (!kMethods.contains(method)) continue;
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      described.insert(upper + " " + routerPath(path));
    }
  }
  std::set<std::string> routed;
  for (const auto& route : router_.Routes()) {
    if (route.path.starts_with("/api/")) routed.insert(route.method + " " + route.path);
  }

  for (const auto& route : routed) {
    if (described.contains(route)) continue;
    const auto space = route.find(' ');
    std::string method = route.substr(0, space);
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ADD_FAILURE() << route << " is answered by the router but missing from docs/openapi.json: add "
                  << "paths[\"" << describedPath(route.substr(space + 1)) << "\"]." << method
                  << " with its answers and an example of each";
  }
  for (const auto& route : described) {
    if (!routed.contains(route)) {
      ADD_FAILURE() << route << " is described in docs/openapi.json but the router has no such "
                    << "route: remove it from the description or register it";
    }
  }
  EXPECT_FALSE(routed.empty());
}

TEST_F(OpenAPITest, IsServedWithoutATokenAsBuiltIn) {
  const testing::Answer answer = testing::Serve(router_, "GET", "/api/openapi.json");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(answer.body, OpenAPIDocument());
  EXPECT_EQ(nlohmann::json::parse(answer.body).at("openapi"), "3.1.0");
}

// The description is kept as a file, not generated, so it cannot take the version from
// the project; a version bump that leaves it behind fails here instead of shipping.
TEST(OpenAPIDescription, NamesTheProgramsVersion) {
  EXPECT_EQ(nlohmann::json::parse(OpenAPIDocument()).at("info").at("version"),
            std::string(kVersion));
}

TEST(OpenAPIPaths, ParametersSpelledBothWays) {
  const std::pair<const char*, const char*> kCases[] = {
      {"/api/extensions/{id}", "/api/extensions/:id"},
      {"/api/calls/{channel}/hangup", "/api/calls/:channel/hangup"},
      {"/api/call-logs/", "/api/call-logs/"},
      {"/api/a/{x}/b/{y}", "/api/a/:x/b/:y"},
  };
  for (const auto& [described, routed] : kCases) {
    EXPECT_EQ(routerPath(described), routed);
    EXPECT_EQ(describedPath(routed), described);
  }
}

}  // namespace
}  // namespace tellovarix::api
