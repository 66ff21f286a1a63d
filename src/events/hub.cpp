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
  Client(std::size_t max_bytes, std::optional<std::chrono::system_clock::time_point> expires)
      : max_bytes_(max_bytes), expires_(expires), last_push_(Steady::now()) {}

  void Attach(std::function<void()> wake) override {
    std::function<void()> fire;
    {
      std::lock_guard lock(mu_);
      wake_ = std::move(wake);
      if (!queue_.empty() || state_ != State::kOpen) fire = takeWake();
    }
    if (fire) fire();
  }

  State Pull(std::string& out) override {
    std::lock_guard lock(mu_);
    out += queue_;
    queue_.clear();
    woken_ = false;
    return state_;
  }

  bool Aborted() override {
    std::lock_guard lock(mu_);
    return state_ == State::kAborted;
  }

  void Detach() override {
    std::lock_guard lock(mu_);
    detached_ = true;
    wake_ = nullptr;
    queue_.clear();
    queue_.shrink_to_fit();
  }

  // false when the client is dropped by this push (its backlog passed the bound).
  bool Push(std::string_view frame) {
    std::function<void()> fire;
    bool dropped = false;
    {
      std::lock_guard lock(mu_);
      if (detached_ || state_ != State::kOpen) return true;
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
  void End(std::string_view last) {
    std::function<void()> fire;
    {
      std::lock_guard lock(mu_);
      if (detached_ || state_ != State::kOpen) return;
      queue_ += last;
      state_ = State::kEnded;
      fire = takeWake();
    }
    if (fire) fire();
  }

  bool Gone() {
    std::lock_guard lock(mu_);
    return detached_ || (state_ != State::kOpen && queue_.empty() && wake_ == nullptr);
  }

  bool Detached() {
    std::lock_guard lock(mu_);
    return detached_;
  }

  Steady::time_point LastPush() {
    std::lock_guard lock(mu_);
    return last_push_;
  }

  const std::optional<std::chrono::system_clock::time_point>& expires() const { return expires_; }

 private:
  // REQUIRES: mu_ held. One wake per pull: wakes while one is pending add nothing.
  std::function<void()> takeWake() {
    if (woken_ || !wake_) return nullptr;
    woken_ = true;
    return wake_;
  }

  const std::size_t max_bytes_;
  const std::optional<std::chrono::system_clock::time_point> expires_;
  std::mutex mu_;      // guards everything below
  std::string queue_;  // frames not yet pulled
  State state_ = State::kOpen;
  bool detached_ = false;
  bool woken_ = false;          // a wake is pending: the connection will pull
  std::function<void()> wake_;  // empty before Attach and after Detach
  Steady::time_point last_push_;
};

Hub::Hub(HubOptions options, Clock clock)
    : options_(options),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {}

Hub::~Hub() { Stop(); }

void Hub::SetStatsSource(std::function<std::optional<std::string>()> stats) {
  stats_ = std::move(stats);
}

void Hub::Start() {
  std::lock_guard lock(mu_);
  if (ticker_.joinable()) return;
  stopping_ = false;
  ticker_ = std::thread([this] { tickLoop(); });
  if (stats_) poller_ = std::thread([this] { statsLoop(); });
}

void Hub::Stop() {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    clients.swap(clients_);
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (poller_.joinable()) poller_.join();
  for (auto& c : clients) c->End("");
}

std::shared_ptr<StreamSource> Hub::Subscribe(
    std::optional<std::chrono::system_clock::time_point> expires) {
  std::lock_guard lock(mu_);
  if (stopping_) return nullptr;
  std::erase_if(clients_, [](const std::shared_ptr<Client>& c) { return c->Gone(); });
  if (clients_.size() >= options_.max_streams) return nullptr;
  auto client = std::make_shared<Client>(options_.max_queue_bytes, expires);
  // A first comment so that the reader sees the stream open before any event.
  client->Push(": connected\n\n");
  clients_.push_back(client);
  return client;
}

void Hub::OnAMIEvent(const asterisk::Event& event) {
  ami_events_.fetch_add(1, std::memory_order_relaxed);
  {
    // Nothing to format for nobody: the reader's cost without streams is this check.
    std::lock_guard lock(mu_);
    if (clients_.empty()) return;
  }
  if (auto j = AsteriskEventJSON(event)) Publish("asterisk_event", *j);
  if (auto j = CallEventJSON(event)) Publish("call_event", *j);
  if (auto j = ExtensionStatusJSON(event)) Publish("extension_status", *j);
}

void Hub::Publish(std::string_view name, std::string_view json) { fanOut(Frame(name, json)); }

void Hub::fanOut(const std::string& frame) {
  std::lock_guard lock(mu_);
  if (clients_.empty()) return;
  published_.fetch_add(1, std::memory_order_relaxed);
  for (const auto& c : clients_) {
    if (!c->Push(frame)) dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

void Hub::tickLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, options_.tick);
    if (stopping_) break;
    const auto now = clock_();
    const auto steady_now = Steady::now();
    for (const auto& c : clients_) {
      if (c->expires() && now >= *c->expires()) {
        c->End(": token expired\n\n");
      } else if (steady_now - c->LastPush() >= options_.keepalive) {
        c->Push(": keep-alive\n\n");
      }
    }
    std::erase_if(clients_, [](const std::shared_ptr<Client>& c) { return c->Gone(); });
  }
}

void Hub::statsLoop() {
  std::string last;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, options_.stats_interval);
    if (stopping_) break;
    if (clients_.empty()) continue;
    lock.unlock();  // the poll may wait on the store or Asterisk
    std::optional<std::string> stats = stats_();
    if (stats && *stats != last) {
      last = *stats;
      Publish("system_stats", last);
    }
    lock.lock();
  }
}

HubCounters Hub::Counters() const {
  HubCounters c;
  c.ami_events = ami_events_.load();
  c.published = published_.load();
  c.dropped = dropped_.load();
  std::lock_guard lock(mu_);
  c.streams = clients_.size();
  return c;
}

}  // namespace tellovarix::events
