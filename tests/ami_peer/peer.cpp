/*
 * Emulates a manager-interface server on a loopback TCP port. A single acceptor thread starts one
 * session thread per connection. Each session works in one of three ways: it replays a transcript,
 * closes at once, or sends a banner and then answers each action block it reads. Answers come from
 * registered handlers, from recorded answers, or from the built-in fixture replies. The logged
 * blocks, the channel list, the open descriptors and the session threads are shared under `mu_`.
 * `On` must come before `Start`, and `Stop` closes the listener before it drops the connections.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "transcript.h"

namespace tellovarix::ami_peer {
namespace {

// Each char goes through `unsigned char` before `tolower`, because a negative char value is
// undefined for it.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The name must match exactly, case included, and the first match wins. `hangup` uses this to find
// a channel by its `Channel` field.
std::string FieldOf(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (k == name) return v;
  }
  return {};
}

// The cap is 1 << 20 = 1,048,576 bytes, applied to the unconsumed buffer plus the block read so
// far.
constexpr std::size_t kMaxBlock = 1 << 20;

}  // namespace

// Every header is scanned and `value` is overwritten on each match, so the last one wins. For
// example, lines `ActionID: a` then `actionid: b` give "b".
std::string Received::Get(std::string_view name) const {
  std::string want = Lower(name), value;
  for (const auto& [k, v] : headers) {
    if (Lower(k) == want) value = v;
  }
  return value;
}

// `send` may write only part of the bytes, so the loop resends the rest. EINTR is retried, and
// `MSG_NOSIGNAL` keeps a vanished client from raising SIGPIPE. On any other failure the remaining
// bytes are dropped silently. Once the conversation is closed nothing is sent.
void Conversation::Send(std::string_view bytes) {
  while (!closed_ && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// This only shuts the socket down, so the client reads EOF. The descriptor itself stays open until
// `serve` closes it.
void Conversation::Close() {
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
  closed_ = true;
}

// `buffer` carries bytes past the end of one block over to the next call on the same fd. Trimming
// each line lets both CRLF and bare LF endings work.
bool ReadBlock(int fd, std::string& buffer, Received& out) {
  out = Received{};
  for (;;) {
    // Consume complete lines from the buffer.
    std::size_t pos = 0;
    for (std::size_t lf; (lf = buffer.find('\n', pos)) != std::string::npos; pos = lf + 1) {
      std::string_view line = Trim(std::string_view(buffer).substr(pos, lf - pos));
      out.raw.append(buffer, pos, lf + 1 - pos);
      // An empty line before any header ends nothing: leading blank lines are dropped from `raw`,
      // so a block never starts with one.
      if (line.empty()) {
        if (out.headers.empty()) {
          out.raw.clear();
          continue;
        }
        // This consumes through the empty line, and anything after it stays buffered for the next
        // block.
        buffer.erase(0, lf + 1);
        return true;
      }
      // A line without a colon stays in `raw` but yields no header.
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        out.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                 std::string(Trim(line.substr(colon + 1))));
      }
    }
    // Only complete lines are dropped here, so a partial last line waits for more bytes.
    buffer.erase(0, pos);
    // The check runs before each read. For example, 1,048,000 buffered bytes plus 600 bytes of
    // block exceed 1,048,576 and give false.
    if (buffer.size() + out.raw.size() > kMaxBlock) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Items are split at commas and then at the first '=', with no trimming. An item without '=' is
// skipped. For example, "A=1,B,C=x=y" gives (A,1) and (C,x=y).
Headers ParseChannelFields(std::string_view fields) {
  Headers out;
  while (!fields.empty()) {
    std::size_t comma = fields.find(',');
    std::string_view item = fields.substr(0, comma);
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    }
    if (comma == std::string_view::npos) break;
    fields.remove_prefix(comma + 1);
  }
  return out;
}

Peer::Peer() : Peer(Options{}) {}

// The channel list is built once here. Only `hangup` removes entries, and nothing adds them back.
Peer::Peer(Options options) : options_(std::move(options)) {
  for (const auto& c : options_.channels) channels_.push_back(fixture::Channel(c));
}

// `Stop` joins every thread before the members they use are destroyed.
Peer::~Peer() { Stop(); }

void Peer::On(std::string action, Handler handler) {
  // The key is stored lower-cased so that `answer` matches names regardless of case. `handlers_`
  // is read without `mu_`, so it must not change once sessions run.
  handlers_[Lower(action)] = std::move(handler);
}

// Port 0 lets the kernel choose a port. `getsockname` then reads back the real port into `port_`.
// On any failure the socket is closed and `listen_fd_` goes back to -1.
bool Peer::Start(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts only after `port_` is set and the socket is listening.
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

// Shutting the listener makes a blocked `accept4` fail, so `acceptLoop` returns. The join comes
// before `close` so the descriptor number cannot be reused while `accept4` may still use it. A
// second call finds nothing left to do.
void Peer::Stop() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  DropConnections();
}

// Each shutdown wakes that session's `recv`, so `ReadBlock` returns false. The threads are joined
// outside the lock, because each session takes `mu_` to remove its fd; joining under the lock
// would deadlock.
void Peer::DropConnections() {
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
}

std::vector<Received> Peer::received() {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Headers> Peer::channels() {
  std::lock_guard lock(mu_);
  return channels_;
}

void Peer::acceptLoop() {
  for (;;) {
    // EINTR and ECONNABORTED are retried. Any other error, such as the one caused by `Stop`'s
    // shutdown, ends the loop.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    int one = 1;
    // `TCP_NODELAY` sends small replies out at once instead of delaying them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++accepted_;
    std::lock_guard lock(mu_);
    // The fd and its thread are recorded under the same lock that `DropConnections` takes, so it
    // never misses a session.
    open_fds_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

void Peer::serve(int fd) {
  Conversation c(fd);
  // A transcript takes precedence over the banner setting.
  if (!options_.transcript.empty()) {
    replay(fd, c);
  } else if (!options_.banner) {
    c.Close();
  } else {
    c.Send(fixture::Banner());
    std::string buffer;
    Received action;
    // The loop stops once a handler or `answer` closes the conversation, or when a read fails.
    while (!c.closed() && ReadBlock(fd, buffer, action)) {
      {
        std::lock_guard lock(mu_);
        received_.push_back(action);
      }
      answer(c, action);
    }
  }
  // The fd is removed under the lock before it is closed, so `DropConnections` never shuts down a
  // number that may already be reused.
  std::lock_guard lock(mu_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

// Plays Asterisk's side of a recording: each SENT record waits for one action from
// the client, whose ActionID then replaces the recorded one in what follows; RECV
// records are sent after their recorded delay. At the recorded Logoff the replay
// ends and the connection stays open (reading, answering nothing) until the client
// closes it.
void Peer::replay(int fd, Conversation& c) {
  auto records = ParseTranscript(options_.transcript);
  // If the transcript does not parse, nothing is sent, and `serve` then closes the fd.
  if (!records) return;
  std::vector<std::pair<std::string, std::string>> ids;  // recorded → live
  std::string buffer;
  Received action;
  double prev_t = 0;
  for (const Record& r : *records) {
    if (r.kind == Record::Kind::kSent) {
      // Playback stops before reading the client's Logoff. The final loop then reads and logs it.
      if (Lower(WireHeader(r.bytes, "Action")) == "logoff") break;
      if (!ReadBlock(fd, buffer, action)) return;
      {
        std::lock_guard lock(mu_);
        received_.push_back(action);
      }
      ids.emplace_back(WireHeader(r.bytes, "ActionID"), action.Get("ActionID"));
      continue;
    }
    // `prev_t` advances only on RECV and EOF records, so time spent waiting for the client is not
    // subtracted. For example, RECV records at t=1.0 and t=1.5 with `time_scale` 0.1 sleep 0.05 s.
    auto delay = std::chrono::duration<double>((r.t - prev_t) * options_.time_scale);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    prev_t = r.t;
    if (r.kind == Record::Kind::kEof) {
      c.Close();
      return;
    }
    std::string bytes = r.bytes;
    for (const auto& [recorded, live] : ids) {
      const std::string from = "ActionID: " + recorded + "\r\n";
      const std::string to = "ActionID: " + live + "\r\n";
      // `p` skips past the inserted text, so a live ID that contains the recorded one is not
      // rewritten again.
      for (std::size_t p = 0; (p = bytes.find(from, p)) != std::string::npos; p += to.size()) {
        bytes.replace(p, from.size(), to);
      }
    }
    c.Send(bytes);
  }
  // After the replay, blocks are still read and logged but never answered, until the client
  // closes.
  while (ReadBlock(fd, buffer, action)) {
    std::lock_guard lock(mu_);
    received_.push_back(action);
  }
}

void Peer::answer(Conversation& c, const Received& a) {
  const std::string name = Lower(a.Get("Action"));
  const std::string id = a.Get("ActionID");
  // Before login, a handler runs only for Login. Any other action falls through to the checks
  // below, which end in Permission denied.
  if (auto h = handlers_.find(name); h != handlers_.end() && (c.logged_in || name == "login")) {
    h->second(c, a);
    return;
  }
  if (c.logged_in) {
    if (const RecordedAnswer* r = FindAnswer(options_.recorded, a)) {
      c.Send(WithActionID(r->reply, r->recorded_id, id));
      const std::string events = WithActionID(r->events, r->recorded_id, id);
      // Whole batches per send, so a long repeat measures the client, not our syscalls.
      std::string batch;
      for (long i = 0; i < options_.event_repeat; ++i) {
        batch += events;
        // The threshold is 256 × 1024 = 262,144 bytes. For example, 1,000-byte events repeated
        // 1,000 times send three batches of 263 copies, each followed by a pause, then 211 copies
        // in the final send.
        if (batch.size() >= 256 * 1024) {
          c.Send(batch);
          batch.clear();
          if (options_.event_pause.count() > 0) std::this_thread::sleep_for(options_.event_pause);
        }
      }
      // The remainder may be empty, and `Send` then does nothing.
      c.Send(batch);
      return;
    }
  }
  if (name == "login") {
    // Both the username and the secret are compared exactly, case included.
    if (a.Get("Username") == options_.username && a.Get("Secret") == options_.secret) {
      c.logged_in = true;
      c.Send(fixture::LoginOk(id) + fixture::FullyBooted() +
             fixture::SuccessfulAuth(options_.username) + options_.after_login);
    } else {
      std::this_thread::sleep_for(options_.bad_login_delay);
      c.Send(fixture::LoginBad(id));
      c.Close();
    }
    return;
  }
  // Logoff is answered whether or not the client has logged in.
  if (name == "logoff") {
    c.Send(fixture::Goodbye(id));
    c.Close();
    return;
  }
  if (!c.logged_in) {
    c.Send(fixture::PermissionDenied(id));
    return;
  }
  if (name == "ping") {
    c.Send(fixture::Pong(id));
  } else if (name == "command") {
    std::string command = a.Get("Command");
    if (command.empty()) {
      c.Send(fixture::NoCommandProvided(id));
    } else if (command == "core show version") {
      c.Send(fixture::CommandOutput(id, "Success", {std::string(fixture::kVersionLine)}));
    } else {
      c.Send(fixture::CommandOutput(id, "Error",
                                    {"No such command '" + command + "' (type 'core show help " +
                                     command + "' for other possible commands)"}));
    }
  } else if (name == "coreshowchannels") {
    std::string out = fixture::CoreShowChannelsStart(id);
    // The snapshot copy keeps the list and the count consistent while a concurrent Hangup changes
    // `channels_`.
    auto list = channels();
    for (const auto& ch : list) out += fixture::CoreShowChannel(id, ch);
    out += fixture::CoreShowChannelsComplete(id, list.size());
    c.Send(out);
  } else if (name == "pjsipshowendpoints") {
    std::string out = fixture::EndpointsStart(id);
    for (const auto& ep : options_.endpoints) out += fixture::EndpointList(id, ep);
    out += fixture::EndpointListComplete(id, options_.endpoints.size());
    c.Send(out);
  } else if (name == "pjsipshowendpoint") {
    std::string ep = a.Get("Endpoint");
    bool known = std::find(options_.endpoints.begin(), options_.endpoints.end(), ep) !=
                 options_.endpoints.end();
    c.Send(known ? fixture::EndpointDetailAll(id, ep) : fixture::EndpointUnknown(id, ep));
  } else if (name == "originate") {
    std::string channel = a.Get("Channel");
    bool ok = true;
    // This checks for a "pjsip/" prefix regardless of case, and `substr(6)` takes what follows it.
    // For example, "PJSIP/103" fails with the default endpoints. Channels without this prefix are
    // always queued.
    if (Lower(channel).rfind("pjsip/", 0) == 0) {
      std::string ep = channel.substr(6);
      ok = std::find(options_.endpoints.begin(), options_.endpoints.end(), ep) !=
           options_.endpoints.end();
    }
    if (!ok) {
      c.Send(fixture::OriginateFailed(id));
    } else {
      c.Send(fixture::OriginateQueued(id) +
             fixture::OriginateResponse(id, "Success", channel, a.Get("Context"), a.Get("Exten")));
    }
  } else if (name == "hangup") {
    std::string target = a.Get("Channel");
    Headers gone;
    {
      std::lock_guard lock(mu_);
      // Only the first channel whose `Channel` field matches is removed. A copy is kept in `gone`
      // so the event is built after the lock is released.
      auto it = std::find_if(channels_.begin(), channels_.end(),
                             [&](const Headers& h) { return FieldOf(h, "Channel") == target; });
      if (it != channels_.end()) {
        gone = *it;
        channels_.erase(it);
      }
    }
    c.Send(gone.empty() ? fixture::NoSuchChannel(id)
                        : fixture::ChannelHungup(id) + fixture::HangupEvent(gone));
  } else {
    c.Send(fixture::UnknownAction(id, a.Get("Action")) +
           fixture::RequestBadFormat(a.Get("Action"), options_.username));
  }
}

}  // namespace tellovarix::ami_peer
