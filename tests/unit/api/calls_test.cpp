// The live-call and Asterisk-status handlers against a scripted link.
#include <gtest/gtest.h>

#include "api/handlers.h"
#include "fake_link.h"
#include "serve.h"

namespace tellovarix::api {
namespace {

using testing::Answer;
using testing::FakeLink;

// Fixture with one router and one scripted link; route() mounts the four call handlers on router_,
// and post and get send a request through testing::Serve and return its Answer.
class CallsTest : public ::testing::Test {
 protected:
  // Each handler is built with the link pointer it will use, so nullptr mounts handlers with no
  // link at all; call this before post or get, since router_ starts empty.
  void route(asterisk::Link* ami) {
    router_.GET("/active", {HandleGetActiveCalls(ami)});
    router_.POST("/originate", {HandleOriginate(ami)});
    router_.POST("/calls/:channel/hangup", {HandleHangup(ami)});
    router_.GET("/status", {HandleAsteriskStatus(ami)});
  }
  // The empty braces send no extra headers, and the body defaults to empty, as hangup posts here
  // carry none.
  Answer post(std::string path, std::string body = {}) {
    return testing::Serve(router_, "POST", std::move(path), {}, std::move(body));
  }
  Answer get(std::string path) { return testing::Serve(router_, "GET", std::move(path)); }

  server::Router router_;
  FakeLink link_;
};

// No link at all and a link that is down answer alike, and a down link is never asked.
TEST_F(CallsTest, WithoutAConnectedLinkEveryLiveRouteAnswers503) {
  // Set before the loop, so the second pass sees a link that exists but reports itself down.
  link_.connected = false;
  // Two passes over the same cases, a null link and the disconnected fake link, which must give
  // identical 503 answers.
  for (asterisk::Link* ami :
       {static_cast<asterisk::Link*>(nullptr), static_cast<asterisk::Link*>(&link_)}) {
    SCOPED_TRACE(ami == nullptr ? "no link" : "link down");
    // A local router rather than router_, so each pass registers its handlers with its own link
    // pointer on an empty table.
    server::Router router;
    router.GET("/active", {HandleGetActiveCalls(ami)});
    router.POST("/originate", {HandleOriginate(ami)});
    router.POST("/calls/:channel/hangup", {HandleHangup(ami)});
    router.GET("/status", {HandleAsteriskStatus(ami)});
    const struct {
      const char* method;
      const char* path;
      const char* body;
      const char* answer;
    } cases[] = {
        {"GET", "/active", "", R"({"calls":[],"error":"AMI not connected"})"},
        {"POST", "/calls/x/hangup", "", R"({"error":"AMI not connected"})"},
        {"GET", "/status", "", R"({"connected":false,"error":"AMI not connected"})"},
        {"POST", "/originate", R"({"extension":"101","destination":"102"})",
         R"({"error":"AMI not connected"})"},
    };
    // Each case pins status, exact body and content type; the list answer still carries an empty
    // calls array and the status answer a false connected flag beside the error.
    for (const auto& c : cases) {
      const Answer a = testing::Serve(router, c.method, c.path, {}, c.body);
      EXPECT_EQ(a.status, 503) << c.path;
      EXPECT_EQ(a.body, c.answer) << c.path;
      EXPECT_EQ(a.content_type, "application/json; charset=utf-8") << c.path;
    }
  }
  // Nothing was recorded on the fake link, so the down link was never asked to originate or hang
  // up.
  EXPECT_TRUE(link_.originated.empty());
  EXPECT_TRUE(link_.hung_up.empty());
}

// Mounted with no link, a 400 here shows the body is validated before the link is looked at.
TEST_F(CallsTest, OriginateChecksTheBodyBeforeTheLinkAndDefaultsTheContext) {
  route(nullptr);
  const Answer bad = post("/originate", R"({"destination":"102"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(
      bad.body,
      R"({"error":"Key: 'Extension' Error:Field validation for 'Extension' failed on the 'required' tag"})");

  // A second router with the fake link covers the accepted request; the body gives no context.
  server::Router linked;
  linked.POST("/originate", {HandleOriginate(&link_)});
  const Answer ok =
      testing::Serve(linked, "POST", "/originate", {},
                     R"({"extension":"101","destination":"5551234","caller_id":"Desk"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"message":"Call originated","success":true})");
  ASSERT_EQ(link_.originated.size(), 1u);
  // The recorded call is extension, context, caller id, destination, with "default" filled in for
  // the missing context.
  EXPECT_EQ(link_.originated[0], (std::vector<std::string>{"101", "default", "Desk", "5551234"}));
}

TEST_F(CallsTest, LineBreaksInAsteriskBoundValuesAreTheClientsMistake) {
  route(&link_);
  // Each string field in turn gets the JSON escapes \r\n, which decode to CR LF, followed by a
  // header line; the handler must refuse with 400 naming that field.
  for (const char* field : {"extension", "destination", "context", "caller_id"}) {
    std::string body = R"({"extension":"101","destination":"102",")" + std::string(field) +
                       R"(":"1\r\nAction: Logoff"})";
    const Answer answer = post("/originate", body);
    EXPECT_EQ(answer.status, 400) << field;
    EXPECT_EQ(answer.body,
              R"({"error":")" + std::string(field) + R"( must not contain a line break"})");
  }
  const Answer hangup = post("/calls/a\nb/hangup");  // as the router hands a decoded %0A on
  EXPECT_EQ(hangup.status, 400);
  EXPECT_EQ(hangup.body, R"({"error":"channel must not contain a line break"})");
  // Neither refusal reached the fake link.
  EXPECT_TRUE(link_.originated.empty());
  EXPECT_TRUE(link_.hung_up.empty());
}

TEST_F(CallsTest, AnActionLostWithTheLinkAnswers503) {
  // Asterisk stopped answering while the action waited: the link is down now, and
  // the answer says so, as it would have had the request come a moment later.
  link_.lose_link_on_call = true;
  // The same error is scripted for originate, channel listing and status; with lose_link_on_call
  // set, each answer must be 503 "AMI not connected" rather than this text as a 500.
  link_.originate_result = Error("no answer to keep-alive Ping within 10000 ms");
  link_.channels = Error("no answer to keep-alive Ping within 10000 ms");
  link_.system_status = Error("no answer to keep-alive Ping within 10000 ms");
  route(&link_);
  const Answer originate = post("/originate", R"({"extension":"101","destination":"102"})");
  EXPECT_EQ(originate.status, 503);
  EXPECT_EQ(originate.body, R"({"error":"AMI not connected"})");
  for (const char* path : {"/active", "/status"}) {
    // Set back to true before each request, so the handler gets past its connected check and the
    // loss comes from the call itself.
    link_.connected = true;
    const Answer answer = get(path);
    EXPECT_EQ(answer.status, 503) << path;
    // Only the error member is searched, since these answers may carry other members beside it.
    EXPECT_NE(answer.body.find(R"("error":"AMI not connected")"), std::string::npos) << answer.body;
  }
  link_.connected = true;
  EXPECT_EQ(post("/calls/x/hangup").status, 503);
}

TEST_F(CallsTest, OriginatePassesTheLinksErrorTextOn) {
  // A link error other than a lost connection is passed on verbatim with 500.
  link_.originate_result = Error("originate failed: Extension does not exist.");
  route(&link_);
  const Answer answer =
      post("/originate", R"({"extension":"101","destination":"9","context":"office"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"originate failed: Extension does not exist."})");
  // The context from the body reaches the link in place of the default.
  EXPECT_EQ(link_.originated.at(0)[1], "office");
}

TEST_F(CallsTest, ActiveCallsListsTheLiveChannels) {
  route(&link_);
  // With the fake link's default channel list the answer is an empty calls array.
  EXPECT_EQ(get("/active").body, R"({"calls":[]})");
  link_.channels = std::vector<asterisk::Event>{{{"Channel", "PJSIP/101-00000001"},
                                                 {"Uniqueid", "17.1"},
                                                 {"Duration", "00:00:07"},
                                                 {"CallerIDNum", "101"},
                                                 {"Exten", "102"},
                                                 {"ChannelStateDesc", "Up"}}};
  // Keys come out sorted, missing headers become empty strings, and Duration "00:00:07" becomes
  // the number 7.
  EXPECT_EQ(
      get("/active").body,
      R"({"calls":[{"application":"","bridge_id":"","caller_id":"","channel":"PJSIP/101-00000001",)"
      R"("destination":"102","duration":7,"linked_id":"","src":"101","state":"Up","uniqueid":"17.1"}]})");
  // A listing error becomes a 500 carrying the link's text.
  link_.channels = Error("listing channels failed: Permission denied");
  const Answer failed = get("/active");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"listing channels failed: Permission denied"})");
}

TEST_F(CallsTest, HangupByUniqueidOrNameAndRefusalAs404) {
  link_.channels =
      std::vector<asterisk::Event>{{{"Channel", "PJSIP/101-00000001"}, {"Uniqueid", "17.1"}}};
  route(&link_);
  // "17.1" matches the live channel's Uniqueid, so the link is asked to hang up that channel's
  // name, while the answer echoes the id as given.
  const Answer by_id = post("/calls/17.1/hangup");
  EXPECT_EQ(by_id.status, 200);
  EXPECT_EQ(by_id.body, R"({"channel":"17.1","message":"Call terminated","success":true})");
  // "xyz" matches no Uniqueid, so it reaches the link unchanged as a channel name.
  EXPECT_EQ(post("/calls/xyz/hangup").body,
            R"({"channel":"xyz","message":"Call terminated","success":true})");
  EXPECT_EQ(link_.hung_up, (std::vector<std::string>{"PJSIP/101-00000001", "xyz"}));

  // This refusal maps to 404; the closed-connection error below maps to 500.
  link_.hangup_result = Error("hangup failed: No such channel");
  const Answer refused = post("/calls/gone/hangup");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.body, R"({"error":"hangup failed: No such channel"})");

  link_.hangup_result = Error("AMI connection closed");
  EXPECT_EQ(post("/calls/gone/hangup").status, 500);
}

TEST_F(CallsTest, AsteriskStatusIsTheLinksStatusOrItsError) {
  // The positional fields appear in the body as active_calls, channels, connected and version.
  link_.system_status =
      asterisk::SystemStatus{"2 active calls", "3 active channels", true, "Asterisk 20.5.0"};
  route(&link_);
  const Answer ok = get("/status");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(
      ok.body,
      R"({"active_calls":"2 active calls","channels":"3 active channels","connected":true,"version":"Asterisk 20.5.0"})");
  // An error returned by the link gives 500 even with this text, unlike the 503 for a link that
  // reports itself down before the call.
  link_.system_status = Error("AMI not connected");
  const Answer failed = get("/status");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"AMI not connected"})");
}

}  // namespace
}  // namespace tellovarix::api
