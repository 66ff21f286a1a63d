#include "server/listener.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "server/connection.h"
#include "server/tls_policy.h"
#include "server/worker_pool.h"

namespace tellovarix::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Asterisk-bound requests mostly wait: each holds a thread for up to the AMI answer
// time-out while the link is silent, and the link carries many actions at once. Enough
// threads that a frozen Asterisk delays its own requests by that time-out, not by a
// queue of them.
constexpr std::size_t kAsteriskThreads = 64;
constexpr std::size_t kAsteriskQueue = 256;
// Password checks are pure CPU (about 60 ms each): fewer threads than cores and a
// lower priority, so a login flood leaves a core for everything else.
constexpr std::size_t kBcryptQueue = 256;
constexpr int kBcryptNiceness = 10;
// After this many connections have closed, freed memory is handed back to the system.
constexpr std::size_t kTrimAfterClosed = 256;
constexpr auto kTrimCheck = std::chrono::seconds(10);

std::optional<unsigned short> parsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

// Ten thousand connections need ten thousand descriptors; the usual soft limit is 1024.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// One dual-stack IPv6 socket serves IPv4 clients too; hosts without IPv6 get IPv4.
Result<tcp::acceptor> bindAll(asio::io_context& ioc, const std::string& port_text) {
  const std::string where = "listen tcp :" + port_text + ": ";
  std::optional<unsigned short> port = parsePort(port_text);
  if (!port) return Error(where + "invalid port");
  tcp::acceptor acceptor(ioc);
  error_code ec;
  tcp::endpoint endpoint(tcp::v6(), *port);
  acceptor.open(tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    endpoint = tcp::endpoint(tcp::v4(), *port);
    acceptor.open(tcp::v4(), ec);
    if (ec) return Error(where + "socket: " + text::LowerFirst(ec.message()));
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return Error(where + "bind: " + text::LowerFirst(ec.message()));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(where + "listen: " + text::LowerFirst(ec.message()));
  return acceptor;
}

// Errors after which accepting can go on once the pressure passes (out of
// descriptors or memory, a client that gave up while queued).
bool temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted ||
         ec == asio::error::try_again || ec == asio::error::timed_out ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Counts open connections and pauses accepting at the cap. Touched from every I/O
// thread (connections close anywhere), hence atomics; `paused_` is handed over by
// exchange so that exactly one side restarts the accept loop.
class Gate {
 public:
  explicit Gate(std::size_t max) : max_(max) {}
  void Opened() { open_.fetch_add(1, std::memory_order_relaxed); }
  // True when the caller may accept again now; otherwise the gate is paused and a
  // closing connection will call `resume_`.
  bool MayContinue() {
    if (open_.load() < max_) return true;
    paused_.store(true);
    return open_.load() < max_ && paused_.exchange(false);
  }
  void Closed() {
    closed_since_trim_.fetch_add(1, std::memory_order_relaxed);
    if (open_.fetch_sub(1) - 1 < max_ && !stopping_.load() && paused_.exchange(false)) resume_();
  }
  // True (and the count restarts) when enough connections closed since the last call
  // that returned true.
  bool TakeTrimTurn() {
    if (closed_since_trim_.load(std::memory_order_relaxed) < kTrimAfterClosed) return false;
    closed_since_trim_.store(0, std::memory_order_relaxed);
    return true;
  }
  void Stop() { stopping_.store(true); }
  std::function<void()> resume_;

 private:
  const std::size_t max_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> closed_since_trim_{0};
};

// Gives freed heap back to the system after a burst of connections: glibc keeps
// freed pages of its arenas, so without this the process stays at its peak size.
// Trimming a large heap takes a while; it runs on a thread of its own, not on an
// I/O thread.
class MemoryKeeper {
 public:
  explicit MemoryKeeper(Gate& gate) : gate_(gate), thread_([this] { run(); }) {}
  ~MemoryKeeper() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, kTrimCheck, [this] { return stopping_; })) {
      if (gate_.TakeTrimTurn()) malloc_trim(0);
    }
  }

  Gate& gate_;
  std::mutex mu_;  // guards stopping_
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

class Listener {
 public:
  // REQUIRES: `loops` is not empty; the acceptor belongs to loops[0].
  Listener(const std::vector<std::unique_ptr<asio::io_context>>& loops, tcp::acceptor acceptor,
           ConnectionShared& shared, Gate& gate)
      : loops_(loops),
        ioc_(*loops.front()),
        acceptor_(std::move(acceptor)),
        backoff_timer_(ioc_),
        shared_(shared),
        gate_(gate) {
    gate_.resume_ = [this] { asio::post(ioc_, [this] { doAccept(); }); };
  }

  void Start() { doAccept(); }
  const std::optional<Error>& Fatal() const { return fatal_; }

 private:
  // Each I/O thread runs an io_context of its own and connections are dealt out in
  // turn, so a connection's handlers always run on one thread: no strands, and no
  // scheduler lock shared between the threads.
  asio::any_io_executor connectionExecutor() {
    asio::io_context& loop = *loops_[next_loop_];
    next_loop_ = (next_loop_ + 1) % loops_.size();
    return loop.get_executor();
  }

  void doAccept() {
    acceptor_.async_accept(connectionExecutor(), [this](error_code ec, tcp::socket socket) {
      onAccept(ec, std::move(socket));
    });
  }

  void onAccept(error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      if (temporary(ec)) return retryLater(ec);
      fatal_ = Error("accept tcp " + endpointText() + ": " + text::LowerFirst(ec.message()));
      for (const auto& loop : loops_) loop->stop();
      return;
    }
    backoff_ = std::chrono::milliseconds(0);
    gate_.Opened();
    StartConnection(std::move(socket), shared_);
    if (gate_.MayContinue()) doAccept();
  }

  // Backs off 5 ms, doubling up to 1 s, while accepting keeps failing.
  void retryLater(const error_code& ec) {
    backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
    log::Line("http: Accept error: " + text::LowerFirst(ec.message()) + "; retrying in " +
              std::to_string(backoff_.count()) + "ms");
    backoff_timer_.expires_after(backoff_);
    backoff_timer_.async_wait([this](error_code e) {
      if (!e) doAccept();
    });
  }

  std::string endpointText() {
    error_code ec;
    tcp::endpoint ep = acceptor_.local_endpoint(ec);
    if (ec) return "?";
    return (ep.address().is_v6() ? "[" + ep.address().to_string() + "]"
                                 : ep.address().to_string()) +
           ":" + std::to_string(ep.port());
  }

  const std::vector<std::unique_ptr<asio::io_context>>& loops_;
  asio::io_context& ioc_;  // the acceptor's
  std::size_t next_loop_ = 0;
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_timer_;
  ConnectionShared& shared_;
  Gate& gate_;
  std::chrono::milliseconds backoff_{0};
  std::optional<Error> fatal_;
};

}  // namespace

Error ServeHTTPS(const std::string& port, const std::string& cert_file, const std::string& key_file,
                 const Router& router, ListenerLimits limits, const IPNetworks* trusted_proxies) {
  raiseOpenFileLimit();

  // Measured on 2 cores: one loop per core beat both one loop and one shared loop
  // with strands.
  const std::size_t threads =
      limits.io_threads ? limits.io_threads : std::max(1u, std::thread::hardware_concurrency());
  // Each loop is run by exactly one thread; a hint of 1 lets Asio skip locking its
  // own queue on that thread (posts from other threads still lock).
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (std::size_t i = 0; i < threads; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
  Result<tcp::acceptor> acceptor = bindAll(*loops.front(), port);
  if (!acceptor) return acceptor.error();
  auto tls = MakeTLSContext(cert_file, key_file);
  if (!tls) return tls.error();  // the acceptor closes as it goes out of scope

  Gate gate(limits.max_connections);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  auto store_pool = std::make_unique<WorkerPool>(
      limits.worker_threads ? limits.worker_threads : WorkerPool::DefaultThreads(),
      limits.worker_queue);
  auto asterisk_pool = std::make_unique<WorkerPool>(kAsteriskThreads, kAsteriskQueue);
  auto bcrypt_pool = std::make_unique<WorkerPool>(std::max<std::size_t>(1, cores - 1), kBcryptQueue,
                                                  kBcryptNiceness);
  ConnectionShared shared{**tls,
                          router,
                          {*store_pool, *asterisk_pool, *bcrypt_pool},
                          limits,
                          [&gate] { gate.Closed(); },
                          trusted_proxies};
  auto keeper = std::make_unique<MemoryKeeper>(gate);
  auto listener = std::make_unique<Listener>(loops, std::move(*acceptor), shared, gate);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  for (const auto& loop : loops) work.push_back(asio::make_work_guard(*loop));
  listener->Start();

  std::vector<std::thread> extra;
  for (std::size_t i = 1; i < threads; ++i) extra.emplace_back([&loop = *loops[i]] { loop.run(); });
  loops.front()->run();
  for (auto& t : extra) t.join();

  // Tear down in dependency order: workers (which post into the io_context), then
  // the listener's socket, then the io_context with the connections it still holds.
  Error result = listener->Fatal().value_or(Error("http: server closed"));
  gate.Stop();
  keeper.reset();
  store_pool.reset();
  asterisk_pool.reset();
  bcrypt_pool.reset();
  listener.reset();
  work.clear();
  loops.clear();
  return result;
}

}  // namespace tellovarix::server
