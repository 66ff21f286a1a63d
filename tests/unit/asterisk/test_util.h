// Shared helpers of the AMI tests: short time-outs, and waiting for a condition
// that another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "asterisk/ami.h"
#include "peer.h"

namespace tellovarix::asterisk::testing {

inline Options FastOptions() {
  Options o;
  o.dial_timeout = std::chrono::milliseconds(2000);
  o.answer_timeout = std::chrono::milliseconds(2000);
  o.reconnect_initial = std::chrono::milliseconds(20);
  o.reconnect_max = std::chrono::milliseconds(100);
  o.refused_login_retry = std::chrono::milliseconds(300);
  o.log = [](std::string_view) {};
  return o;
}

inline std::unique_ptr<AMIClient> ClientFor(const ami_peer::Peer& peer, Options o = FastOptions(),
                                            std::string secret = "tellova-secret-5038") {
  return NewAMIClient("127.0.0.1", std::to_string(peer.port()), "tellovaami", std::move(secret),
                      std::move(o));
}

// True once `done` holds, false after `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// The value of a header in an action the peer received.
inline std::string Header(const ami_peer::Received& r, const std::string& name) {
  return r.Get(name);
}

}  // namespace tellovarix::asterisk::testing
