// A bounded set of connections to one database file, shared by many threads.
// Connections are opened on first demand, so making the pool touches no file;
// a thread that finds every connection busy waits for one to come back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "database/connection.h"

namespace tellovarix::database::internal {

class Pool {
 public:
  // A connection on loan to one thread; returned to the pool by the destructor.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Pool(std::string path, std::size_t max_open) : path_(std::move(path)), max_open_(max_open) {}
  ~Pool() { Close(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, a newly opened one (SQLite's open error when that fails),
  // or, after Close, "sql: database is closed".
  Result<Lease> Acquire() EXCLUDES(mu_);

  // Closes idle connections now and leased ones as they come back.
  void Close() EXCLUDES(mu_);

 private:
  void release(std::unique_ptr<Connection> conn) EXCLUDES(mu_);

  const std::string path_;
  const std::size_t max_open_;

  Mutex mu_;
  CondVar freed_;  // a connection came back or a slot opened
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mu_);
  std::size_t open_ GUARDED_BY(mu_) = 0;  // connections in existence, idle or leased
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace tellovarix::database::internal
