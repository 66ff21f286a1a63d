/*
 * Issues ActionIDs from wall-clock nanoseconds, kept strictly increasing across threads by a
 * compare-and-swap loop.
 */
#include "asterisk/action_id.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tellovarix::asterisk {

std::string NextActionID() {
  static std::atomic<std::uint64_t> last{0};
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  std::uint64_t prev = last.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // A failed exchange reloads prev, so the choice is made again. For example, with last at 100
    // and now at 100, the result is 101.
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return std::to_string(next);
}

}  // namespace tellovarix::asterisk
