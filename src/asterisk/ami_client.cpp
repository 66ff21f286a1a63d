#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "asterisk/action_id.h"
#include "asterisk/ami.h"
#include "asterisk/ami_state.h"
#include "asterisk/framing.h"
#include "asterisk/socket.h"

namespace tellovarix::asterisk {
namespace {

bool IsListComplete(const Event& block) {
  std::string v = HeaderOr(block, "EventList");
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "complete";
}

bool AnnouncesList(const Event& block) {
  std::string v = HeaderOr(block, "EventList");
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "start";
}

std::int64_t Now() { return Clock::now().time_since_epoch().count(); }

}  // namespace

AMIClient::AMIClient(std::string host, std::string port, std::string username, std::string password,
                     Options options)
    : s_(std::make_unique<State>(std::move(host), std::move(port), std::move(username),
                                 std::move(password), std::move(options))) {}

AMIClient::~AMIClient() { (void)Disconnect(); }

std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password) {
  return NewAMIClient(std::move(host), std::move(port), std::move(username), std::move(password),
                      Options{});
}

std::unique_ptr<AMIClient> NewAMIClient(std::string host, std::string port, std::string username,
                                        std::string password, Options options) {
  return std::make_unique<AMIClient>(std::move(host), std::move(port), std::move(username),
                                     std::move(password), std::move(options));
}

void AMIClient::OnEvent(std::string name, std::function<void(const Event&)> handler) {
  s_->handlers[std::move(name)] = std::move(handler);
}

bool AMIClient::IsConnected() const { return s_->connected.load(); }

Status AMIClient::Connect() {
  MutexLock lock(s_->link_mu);
  return s_->connectLocked();
}

void AMIClient::State::drop(std::optional<Error> why) {
  MutexLock w(write_mu);
  if (why) {
    MutexLock p(pending_mu);
    if (reader_running && !drop_reason) drop_reason = std::move(why);
  }
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes a reader blocked in recv
}

void AMIClient::State::closeLocked() {
  drop(std::nullopt);
  if (reader_thread.joinable()) reader_thread.join();
  MutexLock w(write_mu);
  if (fd >= 0) ::close(fd);
  fd = -1;
  reader.reset();
}

Status AMIClient::State::connectLocked() {
  if (connected.load()) return Status::Ok();
  closeLocked();  // what a lost link left behind; its reader has ended already

  auto dialed = Dial(host, port, options.dial_timeout, options.answer_timeout);
  if (!dialed.ok()) return Error::Wrap("failed to connect to AMI", dialed.error());
  int sock = *dialed;
  {
    MutexLock w(write_mu);
    fd = sock;
  }
  reader = std::make_unique<LineReader>(sock, options.max_line_bytes);
  const auto deadline = Clock::now() + options.answer_timeout;

  if (auto banner = reader->ReadLine(deadline); !banner.ok()) {
    closeLocked();
    return Error::Wrap("failed to read AMI banner", banner.error());
  }

  const std::string id = NextActionID();
  Action login{{"Action", "Login"}, {"Username", username}, {"Secret", password}};
  SetActionID(login, id);
  auto bytes = EncodeAction(login);
  if (!bytes.ok()) {
    closeLocked();
    return Error::Wrap("login failed", bytes.error());
  }
  (void)WriteAll(sock, *bytes);  // a broken link shows as the failed read below

  // Blocks before the answer (events Asterisk already sends) go to the handlers;
  // a block with an Event header is never the answer, whatever else it carries.
  BlockBuilder builder(options.max_block_bytes);
  Event answer;
  for (bool answered = false; !answered;) {
    auto line = reader->ReadLine(deadline);
    if (!line.ok()) {
      closeLocked();
      return Error::Wrap("login failed", line.error());
    }
    auto block = builder.Feed(*line);
    if (!block.ok()) {
      closeLocked();
      return Error::Wrap("login failed", block.error());
    }
    if (!block->has_value()) continue;
    Event& b = **block;
    if (b.count("Event") == 0 && HeaderOr(b, "ActionID") == id) {
      answer = std::move(b);
      answered = true;
    } else {
      handleEvent(b);
    }
  }

  if (HeaderOr(answer, "Response") != "Success") {
    // Asterisk closes after a refused login anyway; nothing would use this connection.
    closeLocked();
    last_login_refused = true;
    return Error("login failed: " + HeaderOr(answer, "Message"));
  }
  last_login_refused = false;
  {
    MutexLock p(pending_mu);
    reader_running = true;
    reader_error.reset();
    drop_reason.reset();
  }
  last_heard.store(Now());
  connected.store(true);
  reader_thread = std::thread([this] { eventReader(); });
  return Status::Ok();
}

Result<Event> AMIClient::SendAction(Action action) {
  auto done = s_->exchange(std::move(action), false, s_->options.answer_timeout);
  if (!done.ok()) return done.error();
  return std::move(done->answer);
}

Result<Exchange> AMIClient::State::exchange(Action action, bool collect_list,
                                            std::chrono::milliseconds timeout) {
  const std::string id = NextActionID();
  SetActionID(action, id);
  auto bytes = EncodeAction(action);
  if (!bytes.ok()) return bytes.error();

  PendingAction mine;
  mine.collect_list = collect_list;
  {
    MutexLock p(pending_mu);
    if (!reader_running || !connected.load()) {
      // After a loss every action fails with the cause that ended the reader.
      if (reader_error) return *reader_error;
      return Error("not connected to AMI");
    }
    pending.emplace(id, &mine);
  }
  {
    // Write errors are not judged here: a broken link ends the reader, and the wait
    // below reports its read error. A write cut short (the send time-out of a peer
    // that stopped reading) leaves half an action on the stream that the next action
    // would run into, so the connection is ended and the supervisor starts afresh.
    MutexLock w(write_mu);
    if (fd >= 0 && !WriteAll(fd, *bytes)) ::shutdown(fd, SHUT_RDWR);
  }

  MutexLock p(pending_mu);
  const auto deadline = Clock::now() + timeout;
  auto finished = [&] {
    if (mine.error) return true;
    if (!mine.answer) return false;
    return !collect_list || !AnnouncesList(*mine.answer) || mine.list_done;
  };
  bool in_time = pending_cv.WaitUntil(p, deadline, finished);
  pending.erase(id);  // from here on, late blocks with this id go to the handlers
  if (!in_time) return Error("AMI action timed out");
  if (mine.answer && (!collect_list || !AnnouncesList(*mine.answer) || mine.list_done)) {
    return Exchange{std::move(*mine.answer), std::move(mine.list)};
  }
  return *mine.error;
}

void AMIClient::State::eventReader() {
  BlockBuilder builder(options.max_block_bytes);
  Error why("EOF");
  for (;;) {
    auto line = reader->ReadLine();
    if (!line.ok()) {
      why = line.error();
      break;
    }
    last_heard.store(Now(), std::memory_order_relaxed);
    auto block = builder.Feed(*line);
    if (!block.ok()) {
      why = block.error();
      break;
    }
    if (block->has_value()) dispatch(std::move(**block));
  }
  // A bound was broken or the stream ended: either way this connection is done.
  // A partial block is dropped.
  drop(std::nullopt);
  {
    MutexLock p(pending_mu);
    if (drop_reason) why = *drop_reason;
    drop_reason.reset();
  }
  {
    // The loss is recorded before the link reads as down, so the supervisor never
    // sees it down without its cause.
    MutexLock sup(sup_mu);
    loss = why.Message();
  }
  {
    MutexLock p(pending_mu);
    reader_running = false;
    reader_error = why;
    connected.store(false);
    // Every action still waiting learns at once why it will get no answer.
    for (auto& [id, action] : pending) {
      if (!action->error) action->error = why;
    }
  }
  pending_cv.NotifyAll();
  sup_cv.NotifyAll();
}

void AMIClient::State::dispatch(Event block) {
  const bool is_event = block.count("Event") != 0;
  if (auto id = block.find("ActionID"); id != block.end()) {
    MutexLock p(pending_mu);
    if (auto it = pending.find(id->second); it != pending.end()) {
      PendingAction& action = *it->second;
      if (!is_event && !action.answer) {
        action.answer = std::move(block);
        pending_cv.NotifyAll();
        return;
      }
      if (is_event && action.collect_list && action.answer && !action.list_done && !action.error) {
        if (IsListComplete(block)) {
          action.list_done = true;
        } else if (action.list.size() >= options.max_list_events) {
          action.error = Error("AMI event list exceeds " + std::to_string(options.max_list_events) +
                               " events");
        } else {
          action.list.push_back(block);
        }
        pending_cv.NotifyAll();
      }
    }
  }
  handleEvent(block);
}

void AMIClient::State::handleEvent(const Event& event) {
  if (auto it = handlers.find(HeaderOr(event, "Event")); it != handlers.end() && it->second) {
    it->second(event);
  }
  if (auto it = handlers.find("*"); it != handlers.end() && it->second) it->second(event);
}

Status AMIClient::Disconnect() {
  {
    std::thread supervisor;
    {
      MutexLock sup(s_->sup_mu);
      s_->stopping = true;
      supervisor = std::move(s_->supervisor);
    }
    s_->sup_cv.NotifyAll();
    // A keep-alive Ping in flight ends with the connection instead of its time-out.
    s_->drop(std::nullopt);
    if (supervisor.joinable()) supervisor.join();
  }
  MutexLock lock(s_->link_mu);
  s_->closeLocked();
  s_->connected.store(false);
  MutexLock p(s_->pending_mu);
  s_->reader_error.reset();  // a link we closed ourselves is simply not connected
  return Status::Ok();
}

}  // namespace tellovarix::asterisk
