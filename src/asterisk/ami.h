// The one link to Asterisk's manager interface (AMI): login, actions matched to
// their answers by ActionID, a reader thread that owns the incoming side, and a
// supervisor that brings the link back after Asterisk restarts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"

namespace tellovarix::asterisk {

// One block from Asterisk: header name → value (a later duplicate wins).
using Event = std::map<std::string, std::string>;
// One action to Asterisk, headers written in this order.
using Action = std::vector<std::pair<std::string, std::string>>;

struct SystemStatus {
  std::string active_calls;
  std::string channels;
  bool connected = true;
  std::string version;
};

// What the API needs from the link; the real client implements it, tests may fake it.
class Link {
 public:
  virtual ~Link() = default;
  virtual bool IsConnected() const = 0;
  virtual Result<SystemStatus> GetSystemStatus() = 0;
  virtual Status Originate(std::string_view extension, std::string_view context,
                           std::string_view caller_id, std::string_view destination) = 0;
  virtual Result<Event> GetExtensionStatus(std::string_view endpoint) = 0;
  virtual Result<std::vector<Event>> GetActiveChannels() = 0;
  virtual Status Hangup(std::string_view channel) = 0;
};

// Time-outs and bounds of the link. The defaults are the production values;
// tests shorten the time-outs so the suite stays fast.
struct Options {
  std::chrono::milliseconds dial_timeout{10000};
  // Banner, login answer, and every action's answer (with its event list).
  std::chrono::milliseconds answer_timeout{10000};
  std::chrono::milliseconds reconnect_initial{1000};
  std::chrono::milliseconds reconnect_max{30000};
  // A refused login (wrong secret) is not retried faster than this.
  std::chrono::milliseconds refused_login_retry{30000};
  std::size_t max_line_bytes = 64 * 1024;
  std::size_t max_block_bytes = 1024 * 1024;
  std::size_t max_list_events = 10000;
  // Where the supervisor writes its lines; empty means log::Line.
  std::function<void(std::string_view)> log;
};

class LineReader;

class AMIClient final : public Link {
 public:
  AMIClient(std::string host, std::string port, std::string username, std::string password,
            Options options);
  ~AMIClient() override;
  AMIClient(const AMIClient&) = delete;
  AMIClient& operator=(const AMIClient&) = delete;

  // Dials, reads the banner and logs in; on success starts the reader thread.
  // Returns at once (Ok) when the link is already up.
  Status Connect();
  // Writes one action (its ActionID replaced by a fresh one) and waits for its answer.
  Result<Event> SendAction(Action action);
  // The same for an action that answers with an event list ("EventList: start"):
  // the answer and every event of the list, its completion event excluded.
  Result<std::pair<Event, std::vector<Event>>> SendListAction(Action action);
  bool IsConnected() const override;
  // Starts the background supervisor that reconnects whenever the link is down.
  void KeepConnected();
  // Stops the supervisor, closes the connection and joins the reader thread.
  Status Disconnect();
  // REQUIRES: before Connect. "*" receives every event after its named handler.
  // Handlers run on the reader thread and must not call SendAction.
  void OnEvent(std::string name, std::function<void(const Event&)> handler);

  Result<SystemStatus> GetSystemStatus() override;
  Status Originate(std::string_view extension, std::string_view context, std::string_view caller_id,
                   std::string_view destination) override;
  Result<Event> GetExtensionStatus(std::string_view endpoint) override;
  Result<std::vector<Event>> GetActiveChannels() override;
  Status Hangup(std::string_view channel) override;

 private:
  struct Exchange {
    Event answer;
    std::vector<Event> list;  // event blocks of the action's list (completion excluded)
  };
  // SendAction, optionally also collecting the event list that an answer with
  // "EventList: start" announces, up to its "EventList: Complete" event.
  Result<Exchange> exchange(Action action, bool collect_list);
  Status connectLocked();
  void closeLocked();
  void eventReader();
  void dispatch(Event block);
  void handleEvent(const Event& event);
  void superviseLoop();
  void logLine(std::string_view text);

  const std::string host_, port_, username_, password_;
  const Options options_;

  // The link lock: serializes Connect and every action, from writing it to its answer.
  std::mutex mu_;
  int fd_ = -1;  // guarded by mu_; the reader thread only reads through reader_
  std::unique_ptr<LineReader> reader_;  // used by Connect under mu_, then only by the reader thread
  std::thread reader_thread_;           // guarded by mu_
  std::atomic<bool> connected_{false};
  std::atomic<bool> last_login_refused_{false};  // written under mu_, read by the supervisor

  std::map<std::string, std::function<void(const Event&)>> handlers_;  // fixed after Connect

  // The answer slot, shared by the waiting action and the reader thread.
  std::mutex slot_mu_;
  std::condition_variable slot_cv_;
  std::string awaited_id_;             // guarded by slot_mu_; empty when no action waits
  bool collect_list_ = false;          // guarded by slot_mu_
  std::optional<Event> answer_;        // guarded by slot_mu_
  std::vector<Event> list_;            // guarded by slot_mu_
  bool list_done_ = false;             // guarded by slot_mu_
  std::optional<Error> list_error_;    // guarded by slot_mu_
  bool reader_running_ = false;        // guarded by slot_mu_
  std::optional<Error> reader_error_;  // guarded by slot_mu_; why the last reader ended

  // The supervisor.
  std::mutex sup_mu_;
  std::condition_variable sup_cv_;
  std::thread supervisor_;           // guarded by sup_mu_
  bool stopping_ = false;            // guarded by sup_mu_
  std::optional<std::string> loss_;  // guarded by sup_mu_; a loss not yet logged
};

std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password);
std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password, Options options);

}  // namespace tellovarix::asterisk
