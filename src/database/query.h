// Shapes shared by the store's reads: one record, or a whole list.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.h"
#include "database/connection.h"
#include "database/row.h"

namespace tellovarix::database::internal {

// The first row read into a T by `read(Row&, T&)`; "sql: no rows in result set"
// when there is none.
template <class T, class ReadFn>
Result<T> readOne(Statement& st, ReadFn read) {
  auto row = st.Step();
  if (!row.ok()) return row.error();
  if (!*row) return Error("sql: no rows in result set");
  Row r(st.handle());
  T record;
  read(r, record);
  if (!r.status().ok()) return r.status().error();
  return record;
}

// Every row, in the statement's order; nullopt when there are none. Any failure,
// of a step or of one row's conversion, discards the rows read so far.
template <class T, class ReadFn>
Result<std::optional<std::vector<T>>> readList(Statement& st, ReadFn read) {
  std::vector<T> records;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return row.error();
    if (!*row) break;
    Row r(st.handle());
    T record;
    read(r, record);
    if (!r.status().ok()) return r.status().error();
    records.push_back(std::move(record));
  }
  if (records.empty()) return std::optional<std::vector<T>>();
  return std::optional<std::vector<T>>(std::move(records));
}

// Every row, in the statement's order, read into one record that is reused from
// row to row and handed to `visit(const T&)`; the number of rows. The first
// failure ends the walk and is returned.
template <class T, class ReadFn, class VisitFn>
Result<std::size_t> forEach(Statement& st, ReadFn read, VisitFn&& visit) {
  T record;
  std::size_t count = 0;
  for (;;) {
    auto row = st.Step();
    if (!row.ok()) return row.error();
    if (!*row) return count;
    Row r(st.handle());
    read(r, record);
    if (!r.status().ok()) return r.status().error();
    visit(static_cast<const T&>(record));
    ++count;
  }
}

}  // namespace tellovarix::database::internal
