#include "database/pool.h"

namespace tellovarix::database::internal {

Pool::Lease::~Lease() {
  if (conn_) pool_->release(std::move(conn_));
}

Result<Pool::Lease> Pool::Acquire() {
  {
    MutexLock lock(mu_);
    while (!closed_ && idle_.empty() && open_ >= max_open_) freed_.Wait(lock);
    if (closed_) return Error("sql: database is closed");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
    ++open_;
  }
  // Opening runs SQL outside the lock: other threads may take idle connections meanwhile.
  auto conn = Connection::Open(path_);
  if (!conn.ok()) {
    MutexLock lock(mu_);
    --open_;
    freed_.NotifyOne();
    return conn.error();
  }
  return Lease(this, std::move(conn).value());
}

void Pool::release(std::unique_ptr<Connection> conn) {
  // A transaction left open by a failed path must not leak into the next user.
  if (conn->InTransaction()) (void)conn->Exec("ROLLBACK");
  {
    MutexLock lock(mu_);
    if (!closed_) {
      idle_.push_back(std::move(conn));
      freed_.NotifyOne();
      return;
    }
    --open_;
  }
  conn.reset();  // closing a connection waits on SQLite; never under the lock
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    MutexLock lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  freed_.NotifyAll();
}

}  // namespace tellovarix::database::internal
