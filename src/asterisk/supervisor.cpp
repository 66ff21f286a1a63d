// Keeps the link up after start: whenever it is down (the first Connect failed, or
// the reader ended), reconnect with a doubling back-off. A refused login is
// retried too, but slowly, so a wrong secret does not hammer Asterisk's
// authentication log. While the link is up and Asterisk has been silent for the
// keep-alive interval, a Ping checks that it still answers; a Ping unanswered in
// time means a hung Asterisk or a dead network path, which would otherwise hold
// every action for its full time-out with the link still looking healthy.
#include <algorithm>

#include "asterisk/ami.h"
#include "asterisk/ami_state.h"
#include "common/log.h"

namespace tellovarix::asterisk {

void AMIClient::State::logLine(std::string_view text) {
  if (options.log) {
    options.log(text);
  } else {
    log::Line(text);
  }
}

void AMIClient::KeepConnected() {
  MutexLock sup(s_->sup_mu);
  if (s_->supervisor.joinable()) return;
  s_->stopping = false;
  s_->loss.reset();  // a reader that ended before supervision (Disconnect) was no loss
  s_->supervisor = std::thread([state = s_.get()] { state->superviseLoop(); });
}

void AMIClient::State::keepAlive() {
  auto answer = exchange({{"Action", "Ping"}}, false, options.keepalive_timeout);
  if (answer.ok() || !connected.load()) return;
  if (answer.error().Message() == "AMI action timed out") {
    drop(Error("no answer to keep-alive Ping within " +
               std::to_string(options.keepalive_timeout.count()) + " ms"));
  }
}

void AMIClient::State::superviseLoop() {
  MutexLock sup(sup_mu);
  auto backoff = options.reconnect_initial;
  for (;;) {
    // While connected: wake when Asterisk has been silent for the keep-alive interval.
    for (;;) {
      if (stopping) return;
      if (!connected.load()) break;
      const auto heard = Clock::time_point(Clock::duration(last_heard.load()));
      const auto ping_at = heard + options.keepalive_interval;
      if (Clock::now() >= ping_at) {
        sup.native().unlock();
        keepAlive();
        sup.native().lock();
        continue;
      }
      sup_cv.WaitUntil(sup, ping_at, [&]() { return stopping || !connected.load(); });
    }
    if (loss) {
      logLine("⚠️  AMI connection lost: " + *loss);
      loss.reset();
      backoff = options.reconnect_initial;
    }
    auto pause =
        last_login_refused.load() ? std::max(backoff, options.refused_login_retry) : backoff;
    if (sup_cv.WaitFor(sup, pause, [&]() { return stopping.load(); })) return;
    sup.native().unlock();
    Status status;
    {
      MutexLock link(link_mu);
      status = connectLocked();
    }
    sup.native().lock();
    if (status.ok()) {
      logLine("✅ Connected to Asterisk AMI");
      backoff = options.reconnect_initial;
    } else {
      backoff = std::min(backoff * 2, options.reconnect_max);
    }
  }
}

}  // namespace tellovarix::asterisk
