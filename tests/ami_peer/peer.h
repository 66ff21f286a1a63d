// A scripted stand-in for Asterisk's manager interface on 127.0.0.1, for tests
// and benchmarks. By default it behaves as a healthy Asterisk 22.10.1 (see
// Peer::Options and main.cpp); tests may override the answer to any action, or
// make every connection replay a recorded transcript.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "recorded.h"

namespace tellovarix::ami_peer {

// One action block as the peer read it.
struct Received {
  std::string raw;  // the wire bytes, up to and including the empty line
  Headers headers;  // in wire order
  // The last value of a header, its name compared without regard to case ("" when absent).
  std::string Get(std::string_view name) const;
};

// The peer's side of one connection, handed to action handlers.
class Conversation {
 public:
  explicit Conversation(int fd) : fd_(fd) {}
  void Send(std::string_view bytes);
  // Ends the connection after what was sent (the client reads EOF).
  void Close();
  bool closed() const { return closed_; }
  bool logged_in = false;

 private:
  int fd_;
  bool closed_ = false;
};

using Handler = std::function<void(Conversation&, const Received&)>;

class Peer {
 public:
  struct Options {
    std::string username = "tellovaami";
    std::string secret = "tellova-secret-5038";
    // Asterisk answers a wrong secret after 1 s, then closes.
    std::chrono::milliseconds bad_login_delay{1000};
    // CoreShowChannels lists these (fields as fixture::Channel makes them).
    std::vector<Headers> channels;
    // Known PJSIP endpoints; Originate to PJSIP/<other> fails.
    std::vector<std::string> endpoints{"101", "102"};
    // When set, every connection replays this transcript text instead.
    std::string transcript;
    double time_scale = 1.0;  // multiplies the transcript's delays
    bool banner = true;       // false: accept, then close without a line
    // Answers replayed from recordings, tried before the built-in ones (recorded.h).
    std::vector<RecordedAnswer> recorded;
    // Recorded unsolicited events sent right after a successful Login.
    std::string after_login;
    // A recorded answer's events are sent this many times over (a busy exchange).
    long event_repeat = 1;
    // A pause after every 256 KiB of those events (0: none), so a test can bound
    // the rate of the burst.
    std::chrono::milliseconds event_pause{0};
  };

  Peer();
  explicit Peer(Options options);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Replaces the default answer to an action (name compared without regard to case).
  // REQUIRES: before Start.
  void On(std::string action, Handler handler);

  // Listens on 127.0.0.1:port (0 picks a free port). Returns false if that fails.
  bool Start(std::uint16_t port = 0);
  // Closes the listener and every connection, and joins their threads.
  void Stop();
  // Closes the open connections but keeps listening (an Asterisk restart seen from afar).
  void DropConnections();

  std::uint16_t port() const { return port_; }
  std::size_t accepted() const { return accepted_.load(); }
  // Every action block read so far, over all connections, in arrival order.
  std::vector<Received> received();
  std::vector<Headers> channels();

 private:
  void acceptLoop();
  void serve(int fd);
  void replay(int fd, Conversation& c);
  void answer(Conversation& c, const Received& action);

  Options options_;
  std::map<std::string, Handler> handlers_;  // lower-case action name; fixed after Start
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<std::size_t> accepted_{0};

  std::mutex mu_;  // guards everything below
  std::vector<int> open_fds_;
  std::vector<std::thread> sessions_;
  std::vector<Received> received_;
  std::vector<Headers> channels_;
};

// Reads one action block (lines up to an empty one) from fd. false on EOF, error,
// or a block over 1 MiB.
bool ReadBlock(int fd, std::string& buffer, Received& out);

// "Key=Value,Key=Value" → overrides for fixture::Channel.
Headers ParseChannelFields(std::string_view fields);

}  // namespace tellovarix::ami_peer
