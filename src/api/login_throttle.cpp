/*
 * Tracks login failures per name and per address in two maps of failure-time queues, all under one
 * mutex. Check is called before the password comparison and reads both maps, Failed records a
 * failure in both, and Succeeded clears only the name. Each queue holds at most `limit` times, and
 * an entry is erased once every time in it has left the window.
 */
#include "api/login_throttle.h"

#include <algorithm>
#include <vector>

namespace tellovarix::api {

std::optional<std::chrono::seconds> LoginThrottle::wait(Failures& map, std::string_view key,
                                                        std::size_t limit, Time now) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  auto& times = it->second;
  while (!times.empty() && times.front() + limits_.window <= now) times.pop_front();
  if (times.empty()) {
    map.erase(it);
    return std::nullopt;
  }
  if (times.size() < limit) return std::nullopt;
  // Free again when enough of the counted failures have left the window.
  const Time free_at = times[times.size() - limit] + limits_.window;
  const auto left = std::chrono::ceil<std::chrono::seconds>(free_at - now);
  // Rounding up and a floor of 1 s keep a refused attempt from being told it may retry at once.
  return std::max(left, std::chrono::seconds(1));
}

void LoginThrottle::add(Failures& map, std::string_view key, std::size_t limit, Time now) {
  if (map.size() >= limits_.max_keys && map.find(std::string(key)) == map.end()) {
    // Drop what has expired; if that is not enough, the half whose last failure is oldest.
    std::erase_if(map, [&](const auto& e) { return e.second.back() + limits_.window <= now; });
    if (map.size() >= limits_.max_keys) {
      std::vector<Time> last;
      last.reserve(map.size());
      for (const auto& e : map) last.push_back(e.second.back());
      auto mid = last.begin() + static_cast<std::ptrdiff_t>(last.size() / 2);
      std::nth_element(last.begin(), mid, last.end());
      const Time cut = *mid;
      // Ties at the median are erased too, so more than half may go; it frees room for the new
      // key.
      std::erase_if(map, [&](const auto& e) { return e.second.back() <= cut; });
    }
  }
  auto& times = map[std::string(key)];
  times.push_back(now);
  // Only the newest `limit` failures ever decide anything.
  while (times.size() > limit) times.pop_front();
}

std::optional<std::chrono::seconds> LoginThrottle::Check(std::string_view name,
                                                         std::string_view address) {
  // The clock is read before taking the lock, so a slow clock never holds the mutex.
  const Time now = clock_();
  MutexLock lock(mu_);
  auto by_name = wait(by_name_, name, limits_.per_name, now);
  auto by_address = wait(by_address_, address, limits_.per_address, now);
  // When both are exhausted the longer wait is returned, since the attempt is refused until both
  // are free.
  if (by_name && by_address) return std::max(*by_name, *by_address);
  return by_name ? by_name : by_address;
}

void LoginThrottle::Failed(std::string_view name, std::string_view address) {
  const Time now = clock_();
  MutexLock lock(mu_);
  add(by_name_, name, limits_.per_name, now);
  add(by_address_, address, limits_.per_address, now);
}

void LoginThrottle::Succeeded(std::string_view name) {
  MutexLock lock(mu_);
  // The address's failures stay, so one address cannot reset its count by logging into one account
  // it knows.
  by_name_.erase(std::string(name));
}

}  // namespace tellovarix::api
