#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include "asterisk/action_id.h"
#include "asterisk/ami.h"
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

}  // namespace

AMIClient::AMIClient(std::string host, std::string port, std::string username, std::string password,
                     Options options)
    : host_(std::move(host)),
      port_(std::move(port)),
      username_(std::move(username)),
      password_(std::move(password)),
      options_(std::move(options)) {}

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
  handlers_[std::move(name)] = std::move(handler);
}

bool AMIClient::IsConnected() const { return connected_.load(); }

Status AMIClient::Connect() {
  std::lock_guard lock(mu_);
  return connectLocked();
}

// REQUIRES: mu_ held.
void AMIClient::closeLocked() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);  // wakes a reader blocked in recv
  if (reader_thread_.joinable()) reader_thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reader_.reset();
}

// REQUIRES: mu_ held.
Status AMIClient::connectLocked() {
  if (connected_.load()) return Status::Ok();
  closeLocked();  // what a lost link left behind; its reader has ended already

  auto fd = Dial(host_, port_, options_.dial_timeout, options_.answer_timeout);
  if (!fd.ok()) return Error::Wrap("failed to connect to AMI", fd.error());
  fd_ = *fd;
  reader_ = std::make_unique<LineReader>(fd_, options_.max_line_bytes);
  const auto deadline = Clock::now() + options_.answer_timeout;

  if (auto banner = reader_->ReadLine(deadline); !banner.ok()) {
    closeLocked();
    return Error::Wrap("failed to read AMI banner", banner.error());
  }

  const std::string id = NextActionID();
  Action login{{"Action", "Login"}, {"Username", username_}, {"Secret", password_}};
  SetActionID(login, id);
  auto bytes = EncodeAction(login);
  if (!bytes.ok()) {
    closeLocked();
    return Error::Wrap("login failed", bytes.error());
  }
  (void)WriteAll(fd_, *bytes);  // a broken link shows as the failed read below

  // Blocks before the answer (events Asterisk already sends) go to the handlers;
  // a block with an Event header is never the answer, whatever else it carries.
  BlockBuilder builder(options_.max_block_bytes);
  Event answer;
  for (bool answered = false; !answered;) {
    auto line = reader_->ReadLine(deadline);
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
    last_login_refused_ = true;
    return Error("login failed: " + HeaderOr(answer, "Message"));
  }
  last_login_refused_ = false;
  {
    std::lock_guard slot(slot_mu_);
    reader_running_ = true;
    reader_error_.reset();
    awaited_id_.clear();
  }
  connected_.store(true);
  reader_thread_ = std::thread([this] { eventReader(); });
  return Status::Ok();
}

Result<Event> AMIClient::SendAction(Action action) {
  auto done = exchange(std::move(action), false);
  if (!done.ok()) return done.error();
  return std::move(done->answer);
}

Result<AMIClient::Exchange> AMIClient::exchange(Action action, bool collect_list) {
  std::lock_guard lock(mu_);
  if (!connected_.load()) {
    std::lock_guard slot(slot_mu_);
    // After a loss every action fails with the read error that ended the reader.
    if (reader_error_) return *reader_error_;
    return Error("not connected to AMI");
  }
  const std::string id = NextActionID();
  SetActionID(action, id);
  auto bytes = EncodeAction(action);
  if (!bytes.ok()) return bytes.error();

  std::unique_lock slot(slot_mu_);
  awaited_id_ = id;
  collect_list_ = collect_list;
  answer_.reset();
  list_.clear();
  list_done_ = false;
  list_error_.reset();
  slot.unlock();
  // Write errors are not judged here: a broken link ends the reader, and the wait
  // below reports its read error. A write cut short (the send time-out of a peer
  // that stopped reading) leaves half an action on the stream that the next action
  // would run into, so the connection is ended and the supervisor starts afresh.
  if (!WriteAll(fd_, *bytes)) ::shutdown(fd_, SHUT_RDWR);
  slot.lock();

  const auto deadline = Clock::now() + options_.answer_timeout;
  auto finished = [&] {
    if (!reader_running_ || list_error_) return true;
    if (!answer_) return false;
    return !collect_list || !AnnouncesList(*answer_) || list_done_;
  };
  bool in_time = slot_cv_.wait_until(slot, deadline, finished);
  awaited_id_.clear();  // from here on, late blocks with this id go to the handlers
  collect_list_ = false;
  if (!in_time) return Error("AMI action timed out");
  if (list_error_) return *list_error_;
  if (!answer_) return reader_error_ ? *reader_error_ : Error("EOF");
  if (collect_list && AnnouncesList(*answer_) && !list_done_) {
    return reader_error_ ? *reader_error_ : Error("EOF");
  }
  Exchange out{std::move(*answer_), std::move(list_)};
  answer_.reset();
  list_.clear();
  return out;
}

void AMIClient::eventReader() {
  BlockBuilder builder(options_.max_block_bytes);
  Error why("EOF");
  for (;;) {
    auto line = reader_->ReadLine();
    if (!line.ok()) {
      why = line.error();
      break;
    }
    auto block = builder.Feed(*line);
    if (!block.ok()) {
      why = block.error();
      break;
    }
    if (block->has_value()) dispatch(std::move(**block));
  }
  // A bound was broken or the stream ended: either way this connection is done.
  // A partial block is dropped.
  ::shutdown(fd_, SHUT_RDWR);
  {
    std::lock_guard slot(slot_mu_);
    reader_running_ = false;
    reader_error_ = why;
    connected_.store(false);
  }
  slot_cv_.notify_all();
  {
    std::lock_guard sup(sup_mu_);
    loss_ = why.Message();
  }
  sup_cv_.notify_all();
}

void AMIClient::dispatch(Event block) {
  const bool is_event = block.count("Event") != 0;
  {
    std::lock_guard slot(slot_mu_);
    if (!awaited_id_.empty() && HeaderOr(block, "ActionID") == awaited_id_) {
      if (!is_event && !answer_) {
        answer_ = std::move(block);
        slot_cv_.notify_all();
        return;
      }
      if (is_event && collect_list_ && answer_ && !list_done_ && !list_error_) {
        if (IsListComplete(block)) {
          list_done_ = true;
        } else if (list_.size() >= options_.max_list_events) {
          list_error_ = Error("AMI event list exceeds " + std::to_string(options_.max_list_events) +
                              " events");
        } else {
          list_.push_back(block);
        }
        slot_cv_.notify_all();
      }
    }
  }
  handleEvent(block);
}

void AMIClient::handleEvent(const Event& event) {
  if (auto it = handlers_.find(HeaderOr(event, "Event")); it != handlers_.end() && it->second) {
    it->second(event);
  }
  if (auto it = handlers_.find("*"); it != handlers_.end() && it->second) it->second(event);
}

Status AMIClient::Disconnect() {
  {
    std::unique_lock sup(sup_mu_);
    stopping_ = true;
    sup_cv_.notify_all();
    std::thread supervisor = std::move(supervisor_);
    sup.unlock();
    if (supervisor.joinable()) supervisor.join();
  }
  std::lock_guard lock(mu_);
  closeLocked();
  connected_.store(false);
  std::lock_guard slot(slot_mu_);
  reader_error_.reset();  // a link we closed ourselves is simply not connected
  return Status::Ok();
}

}  // namespace tellovarix::asterisk
