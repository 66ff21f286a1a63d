/*
 * Sends a list action through the shared state's exchange, bounded by the answer time-out, and
 * returns its answer paired with the list's events.
 */
#include "asterisk/ami.h"
#include "asterisk/ami_state.h"

namespace tellovarix::asterisk {

Result<std::pair<Event, std::vector<Event>>> AMIClient::SendListAction(Action action) {
  auto r = s_->exchange(std::move(action), true, s_->options.answer_timeout);
  if (!r.ok()) return r.error();
  return std::make_pair(std::move(r->answer), std::move(r->list));
}

}  // namespace tellovarix::asterisk
