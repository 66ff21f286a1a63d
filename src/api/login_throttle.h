// Counts failed logins per user name and per client address over a sliding window,
// so that guessing passwords is bounded by our limits rather than by bcrypt's speed.
// Refused attempts are not counted again, and cost no bcrypt comparison.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/token.h"
#include "common/mutex.h"

namespace tellovarix::api {

class LoginThrottle {
 public:
  struct Limits {
    std::size_t per_name = 5;
    std::size_t per_address = 20;
    std::chrono::seconds window{15 * 60};
    // Names and addresses tracked at once; beyond it the entries whose last
    // failure is oldest are forgotten first, so a flood of made-up names cannot
    // grow memory without bound.
    std::size_t max_keys = 100000;
  };

  explicit LoginThrottle(Clock clock) : LoginThrottle(std::move(clock), Limits{}) {}
  LoginThrottle(Clock clock, Limits limits) : clock_(std::move(clock)), limits_(limits) {}

  // nullopt when an attempt for `name` from `address` may go ahead; else how long
  // until it may (whole seconds, at least 1): until the oldest counted failure of
  // the exhausted name or address leaves the window.
  std::optional<std::chrono::seconds> Check(std::string_view name, std::string_view address)
      EXCLUDES(mu_);
  void Failed(std::string_view name, std::string_view address) EXCLUDES(mu_);
  // A successful login forgets the name's failures (not the address's).
  void Succeeded(std::string_view name) EXCLUDES(mu_);

 private:
  using Time = std::chrono::system_clock::time_point;
  using Failures = std::unordered_map<std::string, std::deque<Time>>;

  std::optional<std::chrono::seconds> wait(Failures& map, std::string_view key, std::size_t limit,
                                           Time now) REQUIRES(mu_);
  void add(Failures& map, std::string_view key, std::size_t limit, Time now) REQUIRES(mu_);

  const Clock clock_;
  const Limits limits_;
  Mutex mu_;
  Failures by_name_ GUARDED_BY(mu_);
  Failures by_address_ GUARDED_BY(mu_);
};

}  // namespace tellovarix::api
