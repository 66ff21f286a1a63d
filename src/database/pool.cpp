#include "database/pool.h"

namespace tellovarix::database::internal {

Pool::Lease::~Lease() {
  if (conn_) pool_->release(std::move(conn_));
}

Result<Pool::Lease> Pool::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return closed_ || !idle_.empty() || open_ < max_open_; });
  if (closed_) return Error("sql: database is closed");
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  ++open_;
  lock.unlock();  // opening runs SQL; other threads may take idle connections meanwhile

  auto conn = Connection::Open(path_);
  if (!conn.ok()) {
    lock.lock();
    --open_;
    freed_.notify_one();
    return conn.error();
  }
  return Lease(this, std::move(conn).value());
}

void Pool::release(std::unique_ptr<Connection> conn) {
  // A transaction left open by a failed path must not leak into the next user.
  if (conn->InTransaction()) (void)conn->Exec("ROLLBACK");
  std::unique_lock lock(mu_);
  if (closed_) {
    --open_;
    lock.unlock();
    conn.reset();
    return;
  }
  idle_.push_back(std::move(conn));
  freed_.notify_one();
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  freed_.notify_all();
}

}  // namespace tellovarix::database::internal
