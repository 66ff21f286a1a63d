#include "api/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace tellovarix::api {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(seconds(1'800'000'000));
  LoginThrottle throttle_{[this] { return now_; }};

  void fail(const std::string& name, const std::string& address, int times = 1) {
    for (int i = 0; i < times; ++i) throttle_.Failed(name, address);
  }
};

TEST_F(LoginThrottleTest, FiveFailuresOfOneNameLockItForTheRestOfTheWindow) {
  fail("admin", "10.0.0.1", 4);
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.1"), std::nullopt);
  now_ += minutes(5);
  fail("admin", "10.0.0.2");  // the fifth, from elsewhere: the name counts
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.3"), seconds(10 * 60));
  EXPECT_EQ(throttle_.Check("other", "10.0.0.1"), std::nullopt);
  // The first four failures leave the window together, 15 minutes after them.
  now_ += minutes(10) - seconds(1);
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.3"), seconds(1));
  now_ += seconds(1);
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.3"), std::nullopt);
  // Only failures inside the window count: the one from minute 5 and four new ones
  // make five again, until that one leaves.
  fail("admin", "10.0.0.3");
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.3"), std::nullopt);
  fail("admin", "10.0.0.3", 3);
  EXPECT_EQ(throttle_.Check("admin", "10.0.0.3"), seconds(5 * 60));
}

TEST_F(LoginThrottleTest, TwentyFailuresFromOneAddressLockEveryName) {
  for (int i = 0; i < 19; ++i) fail("name" + std::to_string(i), "192.0.2.7");
  EXPECT_EQ(throttle_.Check("fresh", "192.0.2.7"), std::nullopt);
  now_ += seconds(30);
  fail("name19", "192.0.2.7");
  EXPECT_EQ(throttle_.Check("fresh", "192.0.2.7"), seconds(15 * 60 - 30));
  EXPECT_EQ(throttle_.Check("fresh", "192.0.2.8"), std::nullopt);
}

TEST_F(LoginThrottleTest, RetryAfterIsWholeSecondsRoundedUpAndTheLongerOfBoth) {
  now_ += std::chrono::milliseconds(250);
  fail("n", "a", 20);
  now_ += std::chrono::milliseconds(500);
  EXPECT_EQ(throttle_.Check("n", "a"), seconds(15 * 60));  // 899.5 s rounds up
  EXPECT_EQ(throttle_.Check("other", "a"), seconds(15 * 60));
  now_ += minutes(1);
  fail("n", "b", 5);  // name locked later than the address
  EXPECT_EQ(throttle_.Check("n", "a"), seconds(15 * 60));
}

TEST_F(LoginThrottleTest, SuccessClearsTheNameButNotTheAddress) {
  fail("admin", "a", 4);
  fail("x", "a", 16);
  throttle_.Succeeded("admin");
  fail("admin", "b", 4);
  EXPECT_EQ(throttle_.Check("admin", "b"), std::nullopt);
  EXPECT_TRUE(throttle_.Check("anyone", "a").has_value());
}

TEST_F(LoginThrottleTest, ManyNamesAreBoundedWithoutForgettingRecentOnes) {
  LoginThrottle small(
      [this] { return now_; },
      {.per_name = 2, .per_address = 1000000, .window = minutes(15), .max_keys = 8});
  small.Failed("victim", "a");
  small.Failed("victim", "a");
  for (int i = 0; i < 100; ++i) {
    now_ += seconds(1);
    small.Failed("junk" + std::to_string(i), "a");
  }
  // The oldest names went first; the newest are still counted.
  EXPECT_EQ(small.Check("victim", "b"), std::nullopt);
  small.Failed("junk99", "b");
  EXPECT_TRUE(small.Check("junk99", "c").has_value());
}

}  // namespace
}  // namespace tellovarix::api
