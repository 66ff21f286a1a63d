/*
 * These tests cover the bcrypt helpers. HashPassword must produce 60-character "$2a$10$" hashes
 * with a new salt on every call, and must refuse input that bcrypt would silently shorten: more
 * than 72 bytes, or an embedded NUL. CheckPassword must accept the $2a, $2b and $2y prefixes of
 * one hash and must answer false, not fail, for anything that is not a well-formed bcrypt hash.
 */
#include "database/password.h"

#include <gtest/gtest.h>

#include <string>

namespace tellovarix::database {
namespace {

// Hashing the same input twice must give different strings because each salt is new. Both hashes
// must still verify, while a one-letter change or an empty guess must not.
TEST(HashPassword, MakesVersion2aCost10HashesWithAFreshSalt) {
  auto first = HashPassword("correct horse");
  auto second = HashPassword("correct horse");
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(first->size(), 60u);
  EXPECT_EQ(first->substr(0, 7), "$2a$10$");
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(CheckPassword(*first, "correct horse"));
  EXPECT_TRUE(CheckPassword(*second, "correct horse"));
  EXPECT_FALSE(CheckPassword(*first, "correct horsE"));
  EXPECT_FALSE(CheckPassword(*first, ""));
}

// 72 bytes is the largest input that is hashed, and one byte more is refused rather than
// truncated.
TEST(HashPassword, AcceptsSeventyTwoBytesAndRefusesMore) {
  const std::string max(72, 'x');
  auto ok = HashPassword(max);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(CheckPassword(*ok, max));

  auto refused = HashPassword(max + "y");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "bcrypt: password length exceeds 72 bytes");
  // bcrypt would read only the first 72 bytes: a longer guess must not match.
  EXPECT_FALSE(CheckPassword(*ok, max + "y"));
}

TEST(HashPassword, RefusesANulByteThatWouldCutThePasswordShort) {
  // The length argument keeps the NUL in the string. A C-string reader would see only "abc", which
  // is why the 7-byte input must neither hash nor match the hash of "abc".
  const std::string with_nul("abc\0def", 7);
  auto refused = HashPassword(with_nul);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "bcrypt: password contains a NUL byte");

  auto abc = HashPassword("abc");
  ASSERT_TRUE(abc.ok());
  EXPECT_FALSE(CheckPassword(*abc, with_nul));
}

TEST(CheckPassword, VerifiesHashesMadeByOtherBcryptTools) {
  // A published bcrypt vector, and the same hash under the $2b$ and $2y$ names,
  // which other tools write for the same algorithm.
  const std::string tail = "$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  for (const char* version : {"$2a", "$2b", "$2y"}) {
    SCOPED_TRACE(version);
    // Adding a const char* to a std::string yields a std::string, so each prefix is joined to the
    // same salt and digest.
    EXPECT_TRUE(CheckPassword(version + tail, "U*U"));
    EXPECT_FALSE(CheckPassword(version + tail, "U*V"));
  }
}

TEST(CheckPassword, IsFalseForAnythingButBcrypt) {
  const char* hashes[] = {
      "",
      "U*U",
      "$1$abcdefgh$abcdefghijklmnopqrstuv",  // MD5-crypt
      "$5$rounds=1000$salt$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ",
      "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe",  // one short
      "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",
  };
  // Each entry must give false: empty input, plain text, other crypt schemes, a truncated bcrypt
  // hash, and an unaccepted version letter.
  for (const char* hash : hashes) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(CheckPassword(hash, "U*U"));
  }
}

}  // namespace
}  // namespace tellovarix::database
