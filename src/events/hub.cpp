/*
 * Fans event-stream frames out to streaming connections. Hub keeps its Client queues in clients_
 * under mu_. Publishers format a frame once and push it to every client. A ticker thread ends
 * streams whose token has expired and sends keep-alive comments to idle ones. An optional stats
 * thread polls a source and publishes only changed text. Each Client is shared: the hub pushes and
 * wakes, and the connection pulls whatever has queued. A client whose unpulled bytes would pass
 * max_queue_bytes is aborted instead of slowing the hub.
 */
#include "events/hub.h"

#include <algorithm>
#include <utility>

#include "events/translate.h"
#include "server/stream.h"

namespace tellovarix::events {

using server::StreamSource;
using Steady = std::chrono::steady_clock;

// One stream's queue. The hub's threads push; the connection pulls.
class Hub::Client final : public StreamSource {
 public:
  // last_push_ starts at construction, so keep-alive timing counts from subscription.
  Client(std::size_t max_bytes, std::optional<std::chrono::system_clock::time_point> expires)
      : max_bytes_(max_bytes), expires_(expires), last_push_(Steady::now()) {}

  // If frames or a final state arrived before Attach, it wakes at once so they are not stranded.
  // The wake runs outside mu_, so the callback may call Pull.
  void Attach(std::function<void()> wake) override EXCLUDES(mu_) {
    std::function<void()> fire;
    {
      MutexLock lock(mu_);
      wake_ = std::move(wake);
      if (!queue_.empty() || state_ != State::kOpen) fire = takeWake();
    }
    if (fire) fire();
  }

  // Appends to out instead of replacing it; clearing woken_ lets the next push wake again.
  State Pull(std::string& out) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    out += queue_;
    queue_.clear();
    woken_ = false;
    return state_;
  }

  bool Aborted() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return state_ == State::kAborted;
  }

  // Frees the queue's memory; afterwards Push and End do nothing.
  void Detach() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    detached_ = true;
    wake_ = nullptr;
    queue_.clear();
    queue_.shrink_to_fit();
  }

  // false when the client is dropped by this push (its backlog passed the bound).
  bool Push(std::string_view frame) EXCLUDES(mu_) {
    std::function<void()> fire;
    bool dropped = false;
    {
      MutexLock lock(mu_);
      // A closed client reports true, so it is not counted as dropped a second time.
      if (detached_ || state_ != State::kOpen) return true;
      // For example, with max 1000, queued 900 and a 200-byte frame, 1100 > 1000, so the client is
      // aborted and its queue emptied; it is still woken to see kAborted.
      if (queue_.size() + frame.size() > max_bytes_) {
        state_ = State::kAborted;
        queue_.clear();
        dropped = true;
      } else {
        queue_ += frame;
      }
      last_push_ = Steady::now();
      fire = takeWake();
    }
    if (fire) fire();
    return !dropped;
  }

  // Queues a last text and ends the stream cleanly.
  void End(std::string_view last) EXCLUDES(mu_) {
    std::function<void()> fire;
    {
      MutexLock lock(mu_);
      if (detached_ || state_ != State::kOpen) return;
      queue_ += last;
      state_ = State::kEnded;
      fire = takeWake();
    }
    if (fire) fire();
  }

  // Gone means detached, or finished and drained with no wake registered.
  bool Gone() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return detached_ || (state_ != State::kOpen && queue_.empty() && wake_ == nullptr);
  }

  bool Detached() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return detached_;
  }

  Steady::time_point LastPush() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return last_push_;
  }

  const std::optional<std::chrono::system_clock::time_point>& expires() const { return expires_; }

 private:
  // One wake per pull: wakes while one is pending add nothing.
  std::function<void()> takeWake() REQUIRES(mu_) {
    if (woken_ || !wake_) return nullptr;
    woken_ = true;
    return wake_;
  }

  const std::size_t max_bytes_;
  const std::optional<std::chrono::system_clock::time_point> expires_;
  Mutex mu_;
  std::string queue_ GUARDED_BY(mu_);  // frames not yet pulled
  State state_ GUARDED_BY(mu_) = State::kOpen;
  bool detached_ GUARDED_BY(mu_) = false;
  bool woken_ GUARDED_BY(mu_) = false;          // a wake is pending: the connection will pull
  std::function<void()> wake_ GUARDED_BY(mu_);  // empty before Attach and after Detach
  Steady::time_point last_push_ GUARDED_BY(mu_);
};

// Without a clock, expiry is judged by system_clock::now(); a caller may pass another.
Hub::Hub(HubOptions options, Clock clock)
    : options_(options),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {}

Hub::~Hub() { Stop(); }

void Hub::SetStatsSource(std::function<std::optional<std::string>()> stats) {
  stats_ = std::move(stats);
}

// A second Start is a no-op while the ticker runs; the stats thread starts only if SetStatsSource
// was called first.
void Hub::Start() {
  MutexLock lock(mu_);
  if (ticker_.joinable()) return;
  stopping_ = false;
  ticker_ = std::thread([this] { tickLoop(); });
  if (stats_) poller_ = std::thread([this] { statsLoop(); });
}

// Clients are swapped out under mu_ and ended after both threads are joined, without holding mu_.
// Run again from the destructor, it finds no clients and no threads.
void Hub::Stop() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    clients.swap(clients_);
  }
  stop_.NotifyAll();
  if (ticker_.joinable()) ticker_.join();
  if (poller_.joinable()) poller_.join();
  for (auto& c : clients) c->End("");
}

// Returns nullptr while stopping or at max_streams; finished streams are pruned first so they do
// not count toward the cap.
std::shared_ptr<StreamSource> Hub::Subscribe(
    std::optional<std::chrono::system_clock::time_point> expires) {
  MutexLock lock(mu_);
  if (stopping_) return nullptr;
  std::erase_if(clients_, [](const std::shared_ptr<Client>& c) { return c->Gone(); });
  if (clients_.size() >= options_.max_streams) return nullptr;
  auto client = std::make_shared<Client>(options_.max_queue_bytes, expires);
  // A first comment so that the reader sees the stream open before any event.
  client->Push(": connected\n\n");
  clients_.push_back(client);
  return client;
}

// Events are counted even when nobody listens.
void Hub::OnAMIEvent(const asterisk::Event& event) {
  ami_events_.fetch_add(1, std::memory_order_relaxed);
  {
    // Nothing to format for nobody: the reader's cost without streams is this check.
    MutexLock lock(mu_);
    if (clients_.empty()) return;
  }
  // One event can yield up to three frames.
  if (auto j = AsteriskEventJSON(event)) Publish("asterisk_event", *j);
  if (auto j = CallEventJSON(event)) Publish("call_event", *j);
  if (auto j = ExtensionStatusJSON(event)) Publish("extension_status", *j);
}

void Hub::Publish(std::string_view name, std::string_view json) { fanOut(Frame(name, json)); }

// Client::Push takes its own mutex while mu_ is held; the order is always hub, then client.
void Hub::fanOut(const std::string& frame) {
  MutexLock lock(mu_);
  if (clients_.empty()) return;
  published_.fetch_add(1, std::memory_order_relaxed);
  for (const auto& c : clients_) {
    if (!c->Push(frame)) dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Waits up to options_.tick or until Stop notifies, then checks stopping_ again.
void Hub::tickLoop() {
  MutexLock lock(mu_);
  while (!stopping_) {
    stop_.WaitFor(lock, options_.tick);
    if (stopping_) break;
    const auto now = clock_();
    const auto steady_now = Steady::now();
    for (const auto& c : clients_) {
      // Expiry uses clock_ because expires is a wall-clock time; idleness uses the steady clock,
      // so wall-clock jumps do not change keep-alive timing.
      if (c->expires() && now >= *c->expires()) {
        c->End(": token expired\n\n");
      } else if (steady_now - c->LastPush() >= options_.keepalive) {
        c->Push(": keep-alive\n\n");
      }
    }
    // Drops clients that have finished or detached.
    std::erase_if(clients_, [](const std::shared_ptr<Client>& c) { return c->Gone(); });
  }
}

void Hub::statsLoop() {
  // Holds the last published text, so identical polls are not republished.
  std::string last;
  for (;;) {
    {
      MutexLock lock(mu_);
      if (!stopping_) stop_.WaitFor(lock, options_.stats_interval);
      if (stopping_) return;
      // Skips polling when nobody listens and goes back to waiting.
      if (clients_.empty()) continue;
    }
    // Polled without the lock: the poll may wait on the store or Asterisk.
    std::optional<std::string> stats = stats_();
    if (stats && *stats != last) {
      last = *stats;
      Publish("system_stats", last);
    }
  }
}

// The atomic counters are loaded without mu_, so together with streams they are not one snapshot.
HubCounters Hub::Counters() const {
  HubCounters c;
  c.ami_events = ami_events_.load();
  c.published = published_.load();
  c.dropped = dropped_.load();
  MutexLock lock(mu_);
  c.streams = clients_.size();
  return c;
}

}  // namespace tellovarix::events
