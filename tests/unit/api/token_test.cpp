/*
 * Tests IssueToken, VerifyToken and SigningKey. Tokens are either issued or hand-assembled with
 * MakeToken from a chosen header and claims JSON, so each rule of VerifyToken can be hit alone.
 * The rules cover which algorithms pass, how exp and nbf compare with the given time, which claims
 * must be present with which JSON types, and which compact forms are rejected. kNow sits a quarter
 * second past a whole second, so checks that work in whole seconds can be told apart from ones on
 * the exact instant.
 */
#include "api/token.h"

#include <gtest/gtest.h>

#include "api/base64url.h"
#include "token_test_util.h"

namespace tellovarix::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::Header;
using testing::MakeToken;

constexpr std::string_view kKey = "unit-test-key";
const system_clock::time_point kNow =
    system_clock::time_point(seconds(1700000000)) + milliseconds(250);

// Builds the three required claims, with extra placed before the closing brace; an empty extra
// gives just the three.
std::string claimsWith(std::string_view extra) {
  std::string c = R"({"role":"admin","user_id":7,"username":"alice")";
  if (!extra.empty()) c += "," + std::string(extra);
  return c + "}";
}

TEST(IssueToken, WritesTheHeaderAndClaimsInTheirFixedOrder) {
  auto token = IssueToken({42, "ann<&>", "admin"}, kKey, kNow);
  ASSERT_TRUE(token.ok());
  const std::string& t = *token;
  // The first and last dots bound the claims segment.
  const auto dot1 = t.find('.'), dot2 = t.rfind('.');
  EXPECT_EQ(Base64URLDecode(t.substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(Base64URLDecode(t.substr(dot1 + 1, dot2 - dot1 - 1)),
            R"({"exp":1700086400,"role":"admin","user_id":42,"username":"ann\u003c\u0026\u003e"})");
  // The same bytes a hand-made HS256 token over those segments carries.
  EXPECT_EQ(
      t, MakeToken(
             R"({"alg":"HS256","typ":"JWT"})",
             R"({"exp":1700086400,"role":"admin","user_id":42,"username":"ann\u003c\u0026\u003e"})",
             kKey));
}

// Round trip: a token just issued verifies at the same instant with the same key and gives back
// all three claims.
TEST(VerifyToken, AdmitsItsOwnTokensAndReadsTheClaims) {
  auto token = IssueToken({42, "ann", "operator"}, kKey, kNow);
  ASSERT_TRUE(token.ok());
  auto claims = VerifyToken(*token, kKey, kNow);
  ASSERT_TRUE(claims.ok()) << claims.error().Message();
  EXPECT_EQ(claims->user_id, 42);
  EXPECT_EQ(claims->username, "ann");
  EXPECT_EQ(claims->role, "operator");
}

TEST(VerifyToken, ExpiryIsStrictWithoutLeeway) {
  auto token = IssueToken({1, "a", "admin"}, kKey, kNow);
  ASSERT_TRUE(token.ok());
  // Issued at 1700000000.25, so exp = 1700086400.
  const auto exp = system_clock::time_point(seconds(1700086400));
  // A millisecond before exp verifies and exp itself does not, so a token holds only while the
  // time is earlier than exp.
  EXPECT_TRUE(VerifyToken(*token, kKey, exp - milliseconds(1)).ok());
  EXPECT_FALSE(VerifyToken(*token, kKey, exp).ok());
  EXPECT_FALSE(VerifyToken(*token, kKey, exp + milliseconds(500)).ok());
  // One second short of 24 hours after issue still verifies.
  EXPECT_TRUE(VerifyToken(*token, kKey, kNow + seconds(86399)).ok());
}

TEST(VerifyToken, AcceptsOrRefusesByAlgorithmClaimsAndForm) {
  struct Case {
    const char* name;
    std::string token;
    bool admitted;
  };
  const std::string good = claimsWith("");
  // With kNow at 1700000000.25, exp 1700000001 is admitted and exp 1700000000 is not. exp
  // 1700000000.9 is also refused, because it is cut to 1700000000 before the compare; nbf
  // 1700000000 passes and 1700000001 does not. Of the algorithm names tried, only upper-case
  // HS256, HS384 and HS512 pass, and only when the signature uses the algorithm the header names.
  // typ, iat, iss and aud are not checked.
  const Case cases[] = {
      {"HS256", MakeToken(Header("HS256"), good, kKey, "HS256"), true},
      {"HS384", MakeToken(Header("HS384"), good, kKey, "HS384"), true},
      {"HS512", MakeToken(Header("HS512"), good, kKey, "HS512"), true},
      {"no typ", MakeToken(R"({"alg":"HS256"})", good, kKey), true},
      {"typ ignored", MakeToken(R"({"alg":"HS256","typ":"xyz"})", good, kKey), true},
      {"exp in the future", MakeToken(Header("HS256"), claimsWith(R"("exp":1700000001)"), kKey),
       true},
      {"fractional exp truncated",
       MakeToken(Header("HS256"), claimsWith(R"("exp":1700000000.9)"), kKey), false},
      {"exp this second", MakeToken(Header("HS256"), claimsWith(R"("exp":1700000000)"), kKey),
       false},
      {"exp as text", MakeToken(Header("HS256"), claimsWith(R"("exp":"1800000000")"), kKey), false},
      {"exp null", MakeToken(Header("HS256"), claimsWith(R"("exp":null)"), kKey), false},
      {"nbf now", MakeToken(Header("HS256"), claimsWith(R"("nbf":1700000000)"), kKey), true},
      {"nbf next second", MakeToken(Header("HS256"), claimsWith(R"("nbf":1700000001)"), kKey),
       false},
      {"nbf as text", MakeToken(Header("HS256"), claimsWith(R"("nbf":"1")"), kKey), false},
      {"iat/iss/aud ignored",
       MakeToken(Header("HS256"), claimsWith(R"("iat":"x","iss":1,"aud":[])"), kKey), true},
      {"wrong key", MakeToken(Header("HS256"), good, "other-key"), false},
      {"alg says HS512, signed HS256", MakeToken(Header("HS512"), good, kKey, "HS256"), false},
      {"alg none, empty signature",
       Base64URLEncode(Header("none")) + "." + Base64URLEncode(good) + ".", false},
      {"alg none, HS256 signature", MakeToken(Header("none"), good, kKey), false},
      {"alg RS256", MakeToken(Header("RS256"), good, kKey), false},
      {"alg ES256", MakeToken(Header("ES256"), good, kKey), false},
      {"alg EdDSA", MakeToken(Header("EdDSA"), good, kKey), false},
      {"alg lower case", MakeToken(Header("hs256"), good, kKey), false},
      {"alg missing", MakeToken(R"({"typ":"JWT"})", good, kKey), false},
      {"alg number", MakeToken(R"({"alg":256})", good, kKey), false},
      {"header not an object", MakeToken(R"(["HS256"])", good, kKey), false},
      {"header not JSON", MakeToken(R"({"alg":"HS256")", good, kKey), false},
      {"claims not an object", MakeToken(Header("HS256"), "7", kKey), false},
      {"claims with trailing text", MakeToken(Header("HS256"), good + "x", kKey), false},
      {"user_id missing", MakeToken(Header("HS256"), R"({"role":"admin","username":"a"})", kKey),
       false},
      {"user_id as text",
       MakeToken(Header("HS256"), R"({"role":"admin","user_id":"7","username":"a"})", kKey), false},
      {"username missing", MakeToken(Header("HS256"), R"({"role":"admin","user_id":7})", kKey),
       false},
      {"username a number",
       MakeToken(Header("HS256"), R"({"role":"admin","user_id":7,"username":1})", kKey), false},
      {"role missing", MakeToken(Header("HS256"), R"({"user_id":7,"username":"a"})", kKey), false},
      {"role null", MakeToken(Header("HS256"), R"({"role":null,"user_id":7,"username":"a"})", kKey),
       false},
      {"user_id beyond int64",
       MakeToken(Header("HS256"), R"({"role":"r","user_id":1e30,"username":"a"})", kKey), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyToken(c.token, kKey, kNow).ok(), c.admitted) << c.name;
  }
}

// Each case alters a token that verifies in one way: the compact form needs exactly three segments
// of unpadded base64url with nothing before or after.
TEST(VerifyToken, RefusesMalformedCompactForms) {
  const std::string token = MakeToken(Header("HS256"), claimsWith(""), kKey);
  const auto dot = token.rfind('.');
  const std::string cases[] = {
      "",
      token.substr(0, dot),                                    // two segments
      token + ".",                                             // four segments
      token + "=",                                             // padded signature
      token.substr(0, dot + 1) + "!" + token.substr(dot + 2),  // foreign character
      " " + token,                                             // a blank kept from the header
      token.substr(0, token.size() - 1),                       // truncated signature
  };
  for (const auto& t : cases) EXPECT_FALSE(VerifyToken(t, kKey, kNow).ok()) << t;
  // The unaltered token still verifies, so each refusal above comes from its alteration alone.
  ASSERT_TRUE(VerifyToken(token, kKey, kNow).ok());
}

TEST(VerifyToken, UserIdDropsAnyFraction) {
  struct Case {
    const char* literal;
    std::int64_t want;
  };
  // user_id is read as a JSON number and cut toward zero. So 1.9 gives 1 and -2.5 gives -2, not
  // -3, while 1e2 gives 100 and the int64 maximum is read exactly. A value beyond int64 such as
  // 1e30 is refused, not clamped.
  const Case cases[] = {{"1", 1},     {"1.0", 1},   {"1.9", 1},
                        {"-2.5", -2}, {"1e2", 100}, {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) {
    const std::string claims =
        std::string(R"({"role":"r","user_id":)") + c.literal + R"(,"username":"u"})";
    auto got = VerifyToken(MakeToken(Header("HS256"), claims, kKey), kKey, kNow);
    ASSERT_TRUE(got.ok()) << c.literal;
    EXPECT_EQ(got->user_id, c.want) << c.literal;
  }
}

TEST(SigningKey, UsesTheSecretElseThirtyTwoRandomBytes) {
  EXPECT_EQ(SigningKey("s3cret"), "s3cret");
  // An empty secret gets a fresh 32-byte random key on each call, so two calls give different
  // keys; a non-empty secret is used as it is.
  const std::string a = SigningKey(""), b = SigningKey("");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tellovarix::api
