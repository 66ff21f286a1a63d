// The live-event hub: one publisher side fed by the AMI reader (and a statistics
// poller), fanned out to Server-Sent Event streams, each with a bounded queue of
// its own. Publishing never waits for a client: a client whose backlog passes the
// bound is dropped, and the reader and the other clients go on. The number of
// streams is bounded too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "asterisk/ami.h"
#include "common/mutex.h"

namespace tellovarix::server {
class StreamSource;
}

namespace tellovarix::events {

struct HubOptions {
  std::size_t max_streams = 32;
  // A client's unsent backlog beyond this drops it (about a thousand call events).
  std::size_t max_queue_bytes = 512 * 1024;
  // A comment line after this long without anything sent keeps proxies from
  // closing an idle stream.
  std::chrono::milliseconds keepalive{15000};
  // How often the statistics are polled while a stream is open; a poll that finds
  // them unchanged sends nothing.
  std::chrono::milliseconds stats_interval{5000};
  // How often the ticker looks at keep-alives and token expiry.
  std::chrono::milliseconds tick{250};
};

struct HubCounters {
  std::uint64_t ami_events = 0;  // handed to the hub by the AMI reader
  std::uint64_t published = 0;   // SSE events queued to streams (per event, not per client)
  std::uint64_t dropped = 0;     // streams dropped for a full queue
  std::size_t streams = 0;       // open now
};

class Hub {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Hub(HubOptions options = {}, Clock clock = nullptr);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The JSON text of the statistics, or nullopt when they cannot be had. Polled on
  // the hub's own thread. REQUIRES: before Start.
  void SetStatsSource(std::function<std::optional<std::string>()> stats);
  // Starts the ticker (keep-alive, expiry) and the statistics poller.
  void Start() EXCLUDES(mu_);
  // Ends every stream and joins the threads.
  void Stop() EXCLUDES(mu_);

  // An AMI event, on the AMI reader's thread: turned into the SSE events the
  // console knows (asterisk_event, call_event, extension_status) and queued.
  void OnAMIEvent(const asterisk::Event& event) EXCLUDES(mu_);
  // Queues one event with a JSON payload to every stream.
  void Publish(std::string_view name, std::string_view json) EXCLUDES(mu_);

  // A new stream whose token stops being valid at `expires` (nullopt: never);
  // nullptr when the bound on streams is reached.
  std::shared_ptr<server::StreamSource> Subscribe(
      std::optional<std::chrono::system_clock::time_point> expires) EXCLUDES(mu_);

  HubCounters Counters() const EXCLUDES(mu_);

  class Client;

 private:
  void fanOut(const std::string& frame) EXCLUDES(mu_);
  void tickLoop() EXCLUDES(mu_);
  void statsLoop() EXCLUDES(mu_);

  const HubOptions options_;
  const Clock clock_;
  std::function<std::optional<std::string>()> stats_;  // set before Start, read-only after

  // Taken before a stream's own lock (the hub pushes to streams while holding it).
  mutable Mutex mu_;
  CondVar stop_;  // signalled when stopping_ is set
  std::vector<std::shared_ptr<Client>> clients_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread ticker_, poller_;  // started by Start (under mu_), joined by Stop

  std::atomic<std::uint64_t> ami_events_{0}, published_{0}, dropped_{0};
};

}  // namespace tellovarix::events
