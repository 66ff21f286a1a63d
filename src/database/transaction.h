// A transaction on one connection that rolls back unless committed.
#pragma once

#include "common/error.h"
#include "database/connection.h"

namespace tellovarix::database::internal {

class Transaction {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  ~Transaction() {
    if (active_) (void)conn_.Exec("ROLLBACK");  // never throws; an error leaves nothing to do
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Takes the write lock up front: a transaction that reads and then writes
  // cannot be refused halfway with "database is locked" once it has begun.
  Status BeginImmediate() {
    if (auto s = conn_.Exec("BEGIN IMMEDIATE"); !s) return s;
    active_ = true;
    return Status::Ok();
  }

  Status Commit() {
    if (auto s = conn_.Exec("COMMIT"); !s) return s;
    active_ = false;
    return Status::Ok();
  }

 private:
  Connection& conn_;
  bool active_ = false;
};

}  // namespace tellovarix::database::internal
