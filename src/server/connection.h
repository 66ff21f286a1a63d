// One accepted TCP connection: the plain-HTTP check, the TLS handshake, then
// HTTP/1.1 requests one after another (keep-alive, pipelining), each handed to the
// router inline or on the worker pool, with a deadline on every wait.
// Internal to the listener; pulls in Asio headers.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>

#include "server/listener.h"
#include "server/router.h"
#include "server/worker_pool.h"

namespace tellovarix {
class IPNetworks;
}

namespace tellovarix::server {

class Router;

// The bounded pools for blocking work, one per dependency.
struct BlockingPools {
  WorkerPool& store;
  WorkerPool& asterisk;
  WorkerPool& bcrypt;
  WorkerPool& For(Offload where) {
    if (where == Offload::kAsterisk) return asterisk;
    if (where == Offload::kBcrypt) return bcrypt;
    return store;
  }
};

// What all connections share. Lives as long as the listener; read-only except for
// the callbacks, which must be safe to call from any I/O thread.
struct ConnectionShared {
  boost::asio::ssl::context& tls;
  const Router& router;
  BlockingPools pools;
  ListenerLimits limits;
  std::function<void()> on_close;  // called once per connection when it is gone
  const IPNetworks* trusted_proxies = nullptr;
};

// Serves `socket` until the peer leaves, a deadline passes or a fault closes it.
// REQUIRES: the socket's executor is an io_context run by exactly one thread; the
// connection's handlers rely on that instead of a strand.
void StartConnection(boost::asio::ip::tcp::socket socket, ConnectionShared& shared);

}  // namespace tellovarix::server
