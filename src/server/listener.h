// The HTTPS listener: every interface (IPv4 and IPv6) at one port, TLS 1.2/1.3 with a
// fixed policy, HTTP/1.1 to the router. Free of Boost so the start sequence compiles
// quickly; the Asio/Beast machinery lives in listener.cpp and connection.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"

namespace tellovarix {
class IPNetworks;
}

namespace tellovarix::server {

class Router;

struct ListenerLimits {
  std::chrono::seconds handshake_and_head{30};  // TLS handshake + request head
  std::chrono::seconds idle{120};               // keep-alive wait, body and write
  std::size_t max_header_bytes = 8 * 1024;      // larger heads get 431
  std::size_t max_body_bytes = 1024 * 1024;     // larger bodies get 413
  std::size_t max_connections = 10000;          // accepting pauses at the cap
  std::size_t io_threads = 0;                   // I/O threads, one io_context each; 0: one per core
  std::size_t worker_threads = 0;   // threads of the store pool; 0: WorkerPool::DefaultThreads()
  std::size_t worker_queue = 1024;  // store requests waiting; beyond this the answer is 503
};

// Serves the router over HTTPS on every interface at `port` until a fatal listener
// error; returns that error. Bind failures read "listen tcp :<port>: bind: <reason>"; certificate
// failures name the file ("open <path>: no such file or directory").
// X-Forwarded-For and X-Real-IP are believed only from `trusted_proxies` (none when null).
// REQUIRES: `router` is complete and outlives the call; so does `trusted_proxies`.
Error ServeHTTPS(const std::string& port, const std::string& cert_file, const std::string& key_file,
                 const Router& router, ListenerLimits limits = {},
                 const IPNetworks* trusted_proxies = nullptr);

}  // namespace tellovarix::server
