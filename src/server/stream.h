// A long-lived answer written in pieces as they arrive (Server-Sent Events and the
// like). The handler sets one on the response; once the head is written, the
// connection pulls from it whenever it has something, one piece at a time: it
// pulls again only after the previous piece has been accepted by the socket, so
// whatever the source queues meanwhile is the client's backlog, the source's
// measure of a slow reader. Free of Asio/Beast so that sources compile quickly.
#pragma once

#include <functional>
#include <string>

namespace tellovarix::server {

class StreamSource {
 public:
  enum class State {
    kOpen,     // more may come
    kEnded,    // finish the answer cleanly after what was pulled
    kAborted,  // close the connection (a reader that fell too far behind)
  };

  virtual ~StreamSource() = default;

  // Called once, on the connection's thread, after the head has been written.
  // `wake` may be called from any thread, any number of times: it makes the
  // connection Pull soon (coalescing wakes that arrive while it writes).
  virtual void Attach(std::function<void()> wake) = 0;

  // Appends everything queued to `out` and says how to go on. Called on the
  // connection's thread only, never while a previous piece is still being written.
  virtual State Pull(std::string& out) = 0;

  // True once the source has given up on this reader (its next Pull says
  // kAborted): the connection then closes at once, even mid-write. Called on the
  // connection's thread.
  virtual bool Aborted() = 0;

  // The connection is gone or done with the source (the peer left, a write failed
  // or timed out, the answer ended). Called once. A `wake` that races with it is
  // harmless: it stays safe to call after the connection is gone.
  virtual void Detach() = 0;
};

}  // namespace tellovarix::server
