#include "asterisk/ami.h"

namespace tellovarix::asterisk {

Result<std::pair<Event, std::vector<Event>>> AMIClient::SendListAction(Action action) {
  auto r = exchange(std::move(action), true);
  if (!r.ok()) return r.error();
  return std::make_pair(std::move(r->answer), std::move(r->list));
}

}  // namespace tellovarix::asterisk
