// The inside of AMIClient, shared by its source files and by nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "asterisk/ami.h"
#include "asterisk/socket.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace tellovarix::asterisk {

// An answer with the event list it announced (completion event excluded).
struct Exchange {
  Event answer;
  std::vector<Event> list;
};

// One action waiting for its answer. Lives on the waiting caller's stack; the reader
// thread fills it through State::pending while the caller waits.
struct PendingAction {
  bool collect_list = false;
  std::optional<Event> answer;
  std::vector<Event> list;  // event blocks of the action's list (completion excluded)
  bool list_done = false;
  std::optional<Error> error;  // the list grew past its bound, or the link ended
};

// Lock order: link_mu, then write_mu, then pending_mu; sup_mu is never held while
// another is taken.
struct AMIClient::State {
  State(std::string h, std::string p, std::string u, std::string pw, Options o)
      : host(std::move(h)),
        port(std::move(p)),
        username(std::move(u)),
        password(std::move(pw)),
        options(std::move(o)) {}

  const std::string host, port, username, password;
  const Options options;
  std::map<std::string, std::function<void(const Event&)>> handlers;  // fixed after Connect

  // Serializes Connect, Disconnect and the clean-up of a lost connection. Never held
  // while an action waits for its answer.
  Mutex link_mu ACQUIRED_BEFORE(write_mu);
  std::thread reader_thread GUARDED_BY(link_mu);
  // Used under link_mu by Connect until the login is answered; from then on only by
  // the reader thread, whose end Connect and Disconnect join before touching it again.
  // Not GUARDED_BY: the hand-over is by thread start and join, which the analysis
  // cannot see.
  std::unique_ptr<LineReader> reader;

  // One action's bytes at a time on the wire, and the descriptor's close: a writer
  // never writes to a descriptor number that has been closed and reused.
  Mutex write_mu ACQUIRED_BEFORE(pending_mu);
  int fd GUARDED_BY(write_mu) = -1;

  std::atomic<bool> connected{false};
  std::atomic<bool> last_login_refused{false};  // set by Connect, read by the supervisor
  // When the last line from Asterisk arrived (steady clock, nanoseconds).
  std::atomic<std::int64_t> last_heard{0};

  // The actions awaiting answers, by ActionID, and the reader's state.
  Mutex pending_mu;
  CondVar pending_cv;  // signalled when a pending action progresses or the reader ends
  std::map<std::string, PendingAction*> pending GUARDED_BY(pending_mu);
  bool reader_running GUARDED_BY(pending_mu) = false;
  std::optional<Error> reader_error GUARDED_BY(pending_mu);  // why the last reader ended
  // Set by whoever ends a live link on purpose (the keep-alive), so that the loss
  // is reported with its cause rather than as the EOF it produces.
  std::optional<Error> drop_reason GUARDED_BY(pending_mu);

  // The supervisor.
  Mutex sup_mu;
  CondVar sup_cv;  // signalled on stop and when the link is lost
  std::thread supervisor GUARDED_BY(sup_mu);
  // Written under sup_mu, so a waiter on sup_cv cannot miss it; atomic because the
  // wait predicates read it where the analysis cannot see the lock.
  std::atomic<bool> stopping{false};
  std::optional<std::string> loss GUARDED_BY(sup_mu);  // a loss not yet logged

  Status connectLocked() REQUIRES(link_mu);
  void closeLocked() REQUIRES(link_mu) EXCLUDES(write_mu, pending_mu);
  // Shuts the connection down (both directions) so the reader ends; `why` becomes
  // the reported cause of the loss.
  void drop(std::optional<Error> why) EXCLUDES(write_mu, pending_mu);
  Result<Exchange> exchange(Action action, bool collect_list, std::chrono::milliseconds timeout)
      EXCLUDES(pending_mu, write_mu);
  void eventReader() EXCLUDES(pending_mu, sup_mu);
  void dispatch(Event block) EXCLUDES(pending_mu);
  void handleEvent(const Event& event);
  void superviseLoop() EXCLUDES(sup_mu);
  void keepAlive();
  void logLine(std::string_view text);
};

}  // namespace tellovarix::asterisk
