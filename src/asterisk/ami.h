// The one link to Asterisk's manager interface (AMI): login, many actions in flight
// at once, each matched to its answer by ActionID, a reader thread that owns the
// incoming side, a keep-alive that notices a silent Asterisk, and a supervisor that
// brings the link back after Asterisk restarts or freezes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
  // Name lookup and connect together.
  std::chrono::milliseconds dial_timeout{10000};
  // Banner, login answer, and every action's answer (with its event list).
  std::chrono::milliseconds answer_timeout{10000};
  // After this long without a byte from Asterisk the link sends a Ping; an answer
  // not there within keepalive_timeout declares the link dead, and the supervisor
  // (when running) reconnects. A silent link is thus noticed within the sum.
  std::chrono::milliseconds keepalive_interval{5000};
  std::chrono::milliseconds keepalive_timeout{10000};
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
  // Writes one action (its ActionID replaced by a fresh one) and waits for its
  // answer. Safe from any number of threads at once: actions do not wait for each
  // other's answers.
  Result<Event> SendAction(Action action);
  // The same for an action that answers with an event list ("EventList: start"):
  // the answer and every event of the list, its completion event excluded.
  Result<std::pair<Event, std::vector<Event>>> SendListAction(Action action);
  bool IsConnected() const override;
  // Starts the background supervisor that reconnects whenever the link is down and
  // keeps an idle link checked with Ping.
  void KeepConnected();
  // Stops the supervisor, closes the connection and joins the reader thread.
  Status Disconnect();
  // REQUIRES: before Connect. "*" receives every event after its named handler.
  // Handlers run one at a time: on the reader thread, or, for events that arrive
  // before the login's answer, on the thread in Connect (the supervisor's after a
  // loss). They must not call SendAction or Connect.
  void OnEvent(std::string name, std::function<void(const Event&)> handler);

  Result<SystemStatus> GetSystemStatus() override;
  Status Originate(std::string_view extension, std::string_view context, std::string_view caller_id,
                   std::string_view destination) override;
  Result<Event> GetExtensionStatus(std::string_view endpoint) override;
  Result<std::vector<Event>> GetActiveChannels() override;
  Status Hangup(std::string_view channel) override;

 private:
  struct State;  // ami_state.h: the locks, the connection and the waiting actions
  std::unique_ptr<State> s_;
};

std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password);
std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password, Options options);

}  // namespace tellovarix::asterisk
