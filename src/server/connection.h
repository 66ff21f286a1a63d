// One accepted TCP connection: the plain-HTTP check, the TLS handshake, then
// HTTP/1.1 requests one after another (keep-alive, pipelining), each handed to the
// router inline or on the worker pool, with a deadline on every wait.
// Internal to the listener; pulls in Asio headers.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>

#include "server/listener.h"

namespace tellovarix::server {

class Router;
class WorkerPool;

// What all connections share. Lives as long as the listener; read-only except for
// the callbacks, which must be safe to call from any I/O thread.
struct ConnectionShared {
  boost::asio::ssl::context& tls;
  const Router& router;
  WorkerPool& pool;
  ListenerLimits limits;
  std::function<void()> on_close;  // called once per connection when it is gone
};

// Serves `socket` until the peer leaves, a deadline passes or a fault closes it.
// REQUIRES: the socket's executor is an io_context run by exactly one thread; the
// connection's handlers rely on that instead of a strand.
void StartConnection(boost::asio::ip::tcp::socket socket, ConnectionShared& shared);

}  // namespace tellovarix::server
