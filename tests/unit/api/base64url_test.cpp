/*
 * Checks the unpadded base64url codec on fixed cases: each encoding must decode back to its input,
 * and padding, '+', '/', whitespace or an impossible length must be refused.
 */
#include "api/base64url.h"

#include <gtest/gtest.h>

namespace tellovarix::api {
namespace {

TEST(Base64URL, EncodesWithoutPaddingInTheURLAlphabet) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {std::string("\xfb\xff\xfe", 3), "-__-"},
      {R"({"alg":"HS256","typ":"JWT"})", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64URLEncode(c.in), c.out) << c.in;
    auto back = Base64URLDecode(c.out);
    ASSERT_TRUE(back.has_value()) << c.out;
    EXPECT_EQ(*back, c.in);
  }
}

TEST(Base64URL, RefusesPaddingForeignCharactersAndImpossibleLengths) {
  // "Z" and "Zm9vY" have a length of 1 mod 4, which leaves six bits and so can never come from
  // encoding whole bytes.
  for (const char* text : {"Zg==", "Zm8=", "Zm9v+", "Zm9v/", "Zm 9v", "Z", "Zm9vY", "Zm9v\n"}) {
    EXPECT_FALSE(Base64URLDecode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tellovarix::api
