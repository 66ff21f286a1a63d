// Keeps the link up after start: whenever it is down (the first Connect failed, or
// the reader ended), reconnect with a doubling back-off. A refused login is
// retried too, but slowly, so a wrong secret does not hammer Asterisk's
// authentication log.
#include <algorithm>

#include "asterisk/ami.h"
#include "common/log.h"

namespace tellovarix::asterisk {

void AMIClient::logLine(std::string_view text) {
  if (options_.log) {
    options_.log(text);
  } else {
    log::Line(text);
  }
}

void AMIClient::KeepConnected() {
  std::lock_guard sup(sup_mu_);
  if (supervisor_.joinable()) return;
  stopping_ = false;
  loss_.reset();  // a reader that ended before supervision (Disconnect) was no loss
  supervisor_ = std::thread([this] { superviseLoop(); });
}

void AMIClient::superviseLoop() {
  std::unique_lock sup(sup_mu_);
  auto backoff = options_.reconnect_initial;
  for (;;) {
    sup_cv_.wait(sup, [&] { return stopping_ || !connected_.load(); });
    if (stopping_) return;
    if (loss_) {
      logLine("⚠️  AMI connection lost: " + *loss_);
      loss_.reset();
      backoff = options_.reconnect_initial;
    }
    auto pause =
        last_login_refused_.load() ? std::max(backoff, options_.refused_login_retry) : backoff;
    if (sup_cv_.wait_for(sup, pause, [&] { return stopping_; })) return;
    sup.unlock();
    Status status = Connect();
    sup.lock();
    if (status.ok()) {
      logLine("✅ Connected to Asterisk AMI");
      backoff = options_.reconnect_initial;
    } else {
      backoff = std::min(backoff * 2, options_.reconnect_max);
    }
  }
}

}  // namespace tellovarix::asterisk
