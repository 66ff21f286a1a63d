// The live-state routes (endpoint states, registrations, mailboxes, dial plan) when
// the link is down or goes down while they wait.
#include "asterisk/live.h"

#include <gtest/gtest.h>

#include "api/handlers.h"
#include "serve.h"

namespace tellovarix::api {
namespace {

using testing::Answer;

// Every query fails with `failure`; the link is up until a query goes down with it.
class FailingLiveLink : public asterisk::LiveLink {
 public:
  bool connected = true;
  bool lose_link_on_call = false;
  Error failure{"AMI action timed out"};
  int asked = 0;

  bool IsConnected() const override { return connected; }
  Result<std::optional<asterisk::EndpointState>> GetEndpointState(std::string_view) override {
    return fail();
  }
  Result<std::vector<asterisk::EndpointState>> GetEndpointStates() override { return fail(); }
  Result<std::vector<asterisk::Registration>> GetRegistrations() override { return fail(); }
  Result<std::vector<asterisk::Mailbox>> GetMailboxes() override { return fail(); }
  Result<std::optional<asterisk::DialPlan>> GetDialPlan(std::string_view) override {
    return fail();
  }

 private:
  Error fail() {
    ++asked;
    if (lose_link_on_call) connected = false;
    return failure;
  }
};

class LiveRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.GET("/extensions/status", {HandleGetExtensionsStatus(&link_)});
    router_.GET("/trunks/status", {HandleGetTrunksStatus(&link_)});
    router_.GET("/voicemail", {HandleGetVoicemail(&link_)});
    router_.GET("/dialplan", {HandleGetDialPlan(&link_)});
  }
  static constexpr const char* kPaths[] = {"/extensions/status", "/trunks/status", "/voicemail",
                                           "/dialplan"};
  server::Router router_;
  FailingLiveLink link_;
};

TEST_F(LiveRoutesTest, AnswerByWhetherTheFailureTookTheLinkDown) {
  const struct {
    const char* name;
    bool connected_before;
    bool lose_link_on_call;
    int status;
    const char* body;
    int asked;  // queries that reached the link
  } cases[] = {
      // Down before: answered at once, Asterisk is not asked.
      {"down", false, false, 503, R"({"error":"AMI not connected"})", 0},
      // Asterisk stopped answering while the query waited: the link is down now.
      {"lost while waiting", true, true, 503, R"({"error":"AMI not connected"})", 1},
      // The link is still up: Asterisk's own failure, passed on.
      {"failed, link up", true, false, 500, R"({"error":"AMI action timed out"})", 1},
  };
  for (const auto& c : cases) {
    for (const char* path : kPaths) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      link_.connected = c.connected_before;
      link_.lose_link_on_call = c.lose_link_on_call;
      link_.asked = 0;
      const Answer a = testing::Serve(router_, "GET", path);
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body, c.body);
      EXPECT_EQ(link_.asked, c.asked);
    }
  }
}

}  // namespace
}  // namespace tellovarix::api
