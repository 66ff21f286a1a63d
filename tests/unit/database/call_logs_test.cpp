// Call logs arrive from Asterisk; the store reads, counts and deletes them.
#include <gtest/gtest.h>

#include "database/db.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::TempDir;

// Each test opens a fresh store and inserts rows through RawDB, as Asterisk would, with caller 100
// and destination 200 on every row.
class CallLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(path_, "test-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
  }

  // start_time and end_time are SQL expressions, so tests can store NULL or numbers.
  void addCall(const std::string& uniqueid, const std::string& start, const std::string& end,
               int duration, const std::string& disposition) {
    raw_.Exec(
        "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
        "start_time, end_time) VALUES ('" +
        uniqueid + "', '100', '200', " + std::to_string(duration) + ", '" + disposition + "', " +
        start + ", " + end + ")");
  }

  // The limit/offset form of GetCallLogs; an empty optional gives an empty vector.
  std::vector<std::string> ids(std::int64_t limit, std::int64_t offset) {
    std::vector<std::string> out;
    auto list = db_->GetCallLogs(limit, offset);
    EXPECT_TRUE(list.ok()) << list.error().Message();
    if (list.ok() && *list) {
      for (const auto& c : **list) out.push_back(c.unique_id);
    }
    return out;
  }

  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<DB> db_;
  RawDB raw_{path_};
};

TEST_F(CallLogsTest, ListsNewestFirstWithLimitAndOffset) {
  addCall("a", "'2024-05-01 10:00:00'", "'2024-05-01 10:01:00'", 60, "ANSWERED");
  addCall("c", "'2024-05-03 10:00:00'", "NULL", 0, "NO ANSWER");
  addCall("b", "'2024-05-02 10:00:00'", "'2024-05-02 10:00:30'", 30, "ANSWERED");

  using V = std::vector<std::string>;
  // Ordered by start time, not by insertion: "c" was added second but starts latest.
  EXPECT_EQ(ids(100, 0), (V{"c", "b", "a"}));
  EXPECT_EQ(ids(2, 0), (V{"c", "b"}));
  EXPECT_EQ(ids(2, 2), (V{"a"}));
  EXPECT_EQ(ids(-1, 1), (V{"b", "a"}));  // a negative limit is no limit
  EXPECT_EQ(ids(0, 0), V{});
  EXPECT_EQ(ids(10, 3), V{});
  // A limit of 0 returns an empty optional, not an empty vector.
  EXPECT_FALSE(db_->GetCallLogs(0, 0)->has_value());

  auto list = db_->GetCallLogs(1, 0);
  ASSERT_TRUE(list.ok() && list->has_value());
  const CallLog& c = (**list)[0];
  EXPECT_EQ(c.caller_id, "100");
  EXPECT_EQ(c.destination, "200");
  EXPECT_EQ(c.disposition, "NO ANSWER");
  // A stored time with no zone is read as UTC.
  EXPECT_EQ(FormatRFC3339(c.start_time), "2024-05-03T10:00:00Z");
  EXPECT_FALSE(c.end_time.has_value());
  // The insert gave no created_at, yet a time was filled in for it.
  EXPECT_FALSE(c.created_at.IsZero());
}

TEST_F(CallLogsTest, ReadsTimesStoredInOtherShapes) {
  // A text time keeps its fraction and offset. An unreadable end time reads as the zero time
  // rather than as an error.
  addCall("text", "'2024-05-01T10:00:00.5+02:00'", "'garbage'", 1, "ANSWERED");
  // An integer start is read as seconds; the larger end value is read as milliseconds, which gives
  // the .123 fraction.
  addCall("secs", "1714558830", "1714558830123", 1, "ANSWERED");
  auto list = db_->GetCallLogs(-1, 0);
  ASSERT_TRUE(list.ok() && list->has_value()) << list.error().Message();
  for (const CallLog& c : **list) {
    SCOPED_TRACE(c.unique_id);
    if (c.unique_id == "text") {
      EXPECT_EQ(FormatRFC3339(c.start_time), "2024-05-01T10:00:00.5+02:00");
      ASSERT_TRUE(c.end_time.has_value());
      EXPECT_EQ(FormatRFC3339(*c.end_time), "0001-01-01T00:00:00Z");
    } else {
      EXPECT_EQ(FormatRFC3339(c.start_time), "2024-05-01T10:20:30Z");
      EXPECT_EQ(FormatRFC3339(*c.end_time), "2024-05-01T10:20:30.123Z");
    }
  }
}

// One unreadable row fails the whole list: a caller never gets part of a page.
TEST_F(CallLogsTest, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    const char* column;
    const char* sql;
    const char* error;
  };
  // Each message names the column's position and name in the row read, so start_time is index 6,
  // uniqueid 1 and duration 4.
  const Case cases[] = {
      {"start_time", "UPDATE call_logs SET start_time = NULL WHERE uniqueid = 'b'",
       "sql: Scan error on column index 6, name \"start_time\": converting NULL to time is "
       "unsupported"},
      {"uniqueid", "UPDATE call_logs SET uniqueid = NULL WHERE duration = 20",
       "sql: Scan error on column index 1, name \"uniqueid\": converting NULL to string is "
       "unsupported"},
      {"duration", "UPDATE call_logs SET duration = NULL WHERE uniqueid = 'b'",
       "sql: Scan error on column index 4, name \"duration\": converting NULL to int64 is "
       "unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    raw_.Exec("DELETE FROM call_logs");
    // The uniqueid case targets this row by its duration of 20.
    addCall("a", "'2024-05-02 10:00:00'", "NULL", 10, "ANSWERED");
    addCall("b", "'2024-05-01 10:00:00'", "NULL", 20, "ANSWERED");
    raw_.Exec(c.sql);
    auto list = db_->GetCallLogs(100, 0);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().Message(), c.error);
    // The failed read left no lock behind: writers still get in at once.
    ASSERT_TRUE(db_->DeleteCallLog(1).ok());
  }
}

TEST_F(CallLogsTest, StatisticsCountTodayAllAndAverageAnsweredDurations) {
  addCall("t1", "datetime('now')", "NULL", 10, "ANSWERED");
  addCall("t2", "datetime('now')", "NULL", 15, "ANSWERED");
  // Only the exact text ANSWERED counts as answered: "answered" and "ANSWERED " are left out, so
  // the average stays at (10 + 15) / 2.
  addCall("old1", "'2020-01-01 10:00:00'", "NULL", 100, "answered");
  addCall("old2", "'2020-01-01 11:00:00'", "NULL", 50, "NO ANSWER");
  addCall("old3", "'2020-01-01 11:00:00'", "NULL", 70, "ANSWERED ");
  const CallStats s = db_->GetCallStats();
  EXPECT_EQ(s.avg_duration, 12);  // (10 + 15) / 2 = 12.5, truncated
  EXPECT_EQ(s.calls_today, 2);
  EXPECT_EQ(s.calls_total, 5);
}

TEST_F(CallLogsTest, StatisticsThatCannotBeCountedAreZero) {
  addCall("a", "datetime('now')", "NULL", 10, "ANSWERED");
  ASSERT_EQ(db_->GetCallStats().calls_total, 1);
  // The statistics read the per-day counters; the listing reads the table.
  raw_.Exec("DROP TABLE call_logs; DROP TABLE call_log_days");
  // With the tables gone the statistics fall back to zeros, while the listing below reports the
  // SQLite error.
  const CallStats s = db_->GetCallStats();
  EXPECT_EQ(s.avg_duration, 0);
  EXPECT_EQ(s.calls_today, 0);
  EXPECT_EQ(s.calls_total, 0);
  auto list = db_->GetCallLogs(10, 0);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().Message(), "no such table: call_logs");
}

TEST_F(CallLogsTest, DeleteRemovesOneRowAndIgnoresMissingIds) {
  addCall("a", "'2024-05-01 10:00:00'", "NULL", 1, "ANSWERED");
  addCall("b", "'2024-05-02 10:00:00'", "NULL", 1, "ANSWERED");
  ASSERT_TRUE(db_->DeleteCallLog(2).ok());
  // Deleting an id that no longer exists still succeeds.
  ASSERT_TRUE(db_->DeleteCallLog(2).ok());
  EXPECT_EQ(ids(-1, 0), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tellovarix::database
