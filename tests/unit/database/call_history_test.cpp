// The call history at scale: filters, keyset pages, the chunked walk of an
// export, per-day counters kept by triggers, retention in batches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::TempDir;

// Each test opens a fresh store through DB and writes call rows through RawDB, bypassing DB as
// Asterisk's rows do. Those raw inserts are what fire the per-day counter triggers.
class CallHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Open(path_, "test-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
  }

  // Values are spliced straight into the SQL. start is an SQL expression, so a test can pass NULL,
  // datetime('now') or quoted text. The disposition "NULL" is stored as SQL NULL rather than as
  // the word.
  void add(const std::string& uid, const std::string& caller, const std::string& dest,
           const std::string& start, int duration, const std::string& disposition) {
    raw_.Exec(
        "INSERT INTO call_logs (uniqueid, caller_id, destination, duration, disposition, "
        "start_time) VALUES ('" +
        uid + "', '" + caller + "', '" + dest + "', " + std::to_string(duration) + ", " +
        (disposition == "NULL" ? "NULL" : "'" + disposition + "'") + ", " + start + ")");
  }

  // Returns the uniqueids in listing order. An empty result, which comes back as an empty
  // optional, gives an empty vector.
  std::vector<std::string> ids(const CallLogFilter& f, CallLogPage page) {
    std::vector<std::string> out;
    auto list = db_->GetCallLogs(f, page);
    EXPECT_TRUE(list.ok()) << list.error().Message();
    if (list.ok() && *list) {
      for (const auto& c : **list) out.push_back(c.unique_id);
    }
    return out;
  }

  // Looks up the row id, for use as a before_id cursor.
  std::int64_t idOf(const std::string& uid) {
    return std::stoll(raw_.Scalar("SELECT id FROM call_logs WHERE uniqueid = '" + uid + "'"));
  }

  // The counters against a full scan of call_logs, day by day and in total.
  void expectCountersMatchScan() {
    // Rows whose start time is NULL or unreadable group under ''. TOTAL returns a float, so the
    // kept counts are cast to REAL before comparing. Missed counts only NO ANSWER and BUSY; a NULL
    // disposition counts as neither answered nor missed.
    const auto scan = raw_.Query(
        "SELECT COALESCE(DATE(start_time), ''), COUNT(*), TOTAL(disposition IS 'ANSWERED'), "
        "TOTAL(COALESCE(disposition IN ('NO ANSWER', 'BUSY'), 0)) FROM call_logs GROUP BY 1 "
        "ORDER BY 1");
    const auto kept = raw_.Query(
        "SELECT day, total, CAST(answered AS REAL), CAST(missed AS REAL) FROM call_log_days "
        "ORDER BY day");
    // Equality day by day, the '' bucket included, shows that the triggers kept every bucket
    // right.
    EXPECT_EQ(kept, scan);
    const CallStats s = db_->GetCallStats();
    EXPECT_EQ(std::to_string(s.calls_total), raw_.Scalar("SELECT COUNT(*) FROM call_logs"));
    EXPECT_EQ(std::to_string(s.calls_today),
              raw_.Scalar("SELECT COUNT(*) FROM call_logs WHERE DATE(start_time) = DATE('now')"));
    EXPECT_EQ(std::to_string(s.avg_duration),
              raw_.Scalar("SELECT COALESCE(CAST(AVG(duration) AS INTEGER), 0) FROM call_logs "
                          "WHERE disposition = 'ANSWERED'"));
  }

  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<DB> db_;
  RawDB raw_{path_};
};

// A small fixture: five calls over three days, two sharing a start time.
class CallHistoryFixture : public CallHistoryTest {
 protected:
  void SetUp() override {
    CallHistoryTest::SetUp();
    // "b" at 23:59:59 still counts on May 1; "c" and "d" share 12:00:00 on May 2.
    add("a", "100", "2000", "'2024-05-01 09:00:00'", 10, "ANSWERED");
    add("b", "101", "1000", "'2024-05-01 23:59:59'", 0, "NO ANSWER");
    add("c", "200", "1001", "'2024-05-02 12:00:00'", 30, "ANSWERED");
    add("d", "100", "3000", "'2024-05-02 12:00:00'", 0, "BUSY");
    add("e", "300", "100", "'2024-05-03 00:00:00'", 5, "ANSWERED");
  }
};

TEST_F(CallHistoryFixture, FiltersByTimePrefixAndDisposition) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    CallLogFilter filter;
    V want;
  };
  // "from" is inclusive and "before" exclusive. The prefix is matched literally against the start
  // of caller_id or of destination, so "1%" finds nothing, and "1000" finds only b's destination
  // and not a's caller "100".
  const Case cases[] = {
      {"none", {}, V{"e", "d", "c", "b", "a"}},
      {"from inclusive", {.from = "2024-05-02 12:00:00"}, V{"e", "d", "c"}},
      {"before exclusive", {.before = "2024-05-02 12:00:00"}, V{"b", "a"}},
      {"one day", {.from = "2024-05-01 00:00:00", .before = "2024-05-02 00:00:00"}, V{"b", "a"}},
      {"caller or destination prefix", {.prefix = "20"}, V{"c", "a"}},
      {"prefix of destination only", {.prefix = "3"}, V{"e", "d"}},
      {"prefix is not a pattern", {.prefix = "1%"}, V{}},
      {"prefix is case and byte exact", {.prefix = "1000"}, V{"b"}},
      {"disposition", {.disposition = "ANSWERED"}, V{"e", "c", "a"}},
      {"disposition exact", {.disposition = "answered"}, V{}},
      {"all at once",
       {.from = "2024-05-01 00:00:00",
        .before = "2024-05-03 00:00:00",
        .prefix = "100",
        .disposition = "ANSWERED"},
       V{"c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of -1 lists every matching row.
    EXPECT_EQ(ids(c.filter, {.limit = -1}), c.want);
  }
}

TEST_F(CallHistoryFixture, KeysetPagesFollowTheListingAcrossTiesAndFilters) {
  using V = std::vector<std::string>;
  // Walk two at a time by before_id: the pages join up to the full listing, and
  // the tie between c and d (same start time) is split by id without loss.
  V walked;
  CallLogPage page{.limit = 2};
  // The guard bounds the loop, so a page that never comes back empty cannot hang the test.
  for (int guard = 0; guard < 10; ++guard) {
    auto got = db_->GetCallLogs({}, page);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // An empty optional marks the end of the listing.
    if (!*got) break;
    for (const auto& c : **got) walked.push_back(c.unique_id);
    // The next page starts below the id of the last row shown.
    page.before_id = (**got).back().id;
  }
  EXPECT_EQ(walked, (V{"e", "d", "c", "b", "a"}));

  // Rows with the same start time list by id, newest first. d was inserted after c, so it comes
  // first, and the page after d begins with c.
  EXPECT_EQ(ids({}, {.limit = 10, .before_id = idOf("d")}), (V{"c", "b", "a"}));
  EXPECT_EQ(ids({}, {.limit = 10, .before_id = idOf("c")}), (V{"b", "a"}));
  EXPECT_EQ(ids({.disposition = "ANSWERED"}, {.limit = 10, .before_id = idOf("d")}), (V{"c", "a"}));
  // The offset applies after the cursor: below e come d, c, b and a, and skipping one leaves c.
  EXPECT_EQ(ids({}, {.limit = 1, .offset = 1, .before_id = idOf("e")}), (V{"c"}));
  EXPECT_EQ(ids({}, {.limit = 10, .before_id = idOf("a")}), V{});

  // An id with no row gives the error kUnknownCursor, not an empty page.
  auto missing = db_->GetCallLogs({}, {.limit = 10, .before_id = 999});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), kUnknownCursor);
}

TEST_F(CallHistoryFixture, ExportWalksEveryFilteredRowInListingOrder) {
  // More rows than one chunk of the walk, so the hand-over between chunks (at a
  // shared start time, too) is exercised.
  raw_.Exec("BEGIN");
  for (int i = 0; i < 4500; ++i) {
    // Two alternating start times make thousands of rows tie on time, including across the
    // hand-over between chunks.
    add("bulk" + std::to_string(i), "555", "777",
        "'2024-04-" + std::string(i % 2 ? "10" : "11") + " 08:00:00'", 1, "ANSWERED");
  }
  raw_.Exec("COMMIT");
  for (const CallLogFilter& f :
       {CallLogFilter{}, CallLogFilter{.prefix = "555"}, CallLogFilter{.disposition = "BUSY"}}) {
    std::vector<std::string> walked;
    auto n = db_->ForEachCallLog(f, [&](const CallLog& c) { walked.push_back(c.unique_id); });
    ASSERT_TRUE(n.ok()) << n.error().Message();
    // The returned count equals the number of callbacks made.
    EXPECT_EQ(*n, walked.size());
    EXPECT_EQ(walked, ids(f, {.limit = -1}));
  }
}

TEST_F(CallHistoryTest, CountersEqualAFullCountAfterEveryKindOfWrite) {
  // Today has t1, t2 and t3. The answered average takes t1, t2 and n1, whose NULL start still
  // counts: (40 + 21 + 9) / 3 = 23. FAILED x1 counts in total only.
  add("t1", "1", "2", "datetime('now')", 40, "ANSWERED");
  add("t2", "1", "2", "datetime('now', '-1 minute')", 21, "ANSWERED");
  add("t3", "1", "2", "datetime('now')", 0, "NO ANSWER");
  add("y1", "1", "2", "datetime('now', '-1 day')", 7, "BUSY");
  add("n1", "1", "2", "NULL", 9, "ANSWERED");
  add("n2", "1", "2", "'not a time'", 3, "NULL");
  add("x1", "1", "2", "'2020-01-01 10:00:00'", 100, "FAILED");
  expectCountersMatchScan();
  EXPECT_EQ(db_->GetCallStats().calls_today, 3);
  EXPECT_EQ(db_->GetCallStats().avg_duration, (40 + 21 + 9) / 3);

  // These updates move rows between disposition buckets and between days, so the triggers must
  // subtract from the old bucket as well as add to the new.
  raw_.Exec("UPDATE call_logs SET disposition = 'ANSWERED', duration = 50 WHERE uniqueid = 't3'");
  raw_.Exec("UPDATE call_logs SET start_time = '2021-06-01 00:00:00' WHERE uniqueid = 't1'");
  expectCountersMatchScan();
  ASSERT_TRUE(db_->DeleteCallLog(idOf("t2")).ok());
  raw_.Exec("DELETE FROM call_logs WHERE uniqueid IN ('n1', 'x1')");
  expectCountersMatchScan();
  // Retention removes the oldest in batches until none is older than the cutoff.
  add("old1", "1", "2", "'2019-01-01 00:00:00'", 1, "ANSWERED");
  add("old2", "1", "2", "'2019-01-02 00:00:00'", 1, "ANSWERED");
  add("old3", "1", "2", "'2019-01-03 00:00:00'", 1, "ANSWERED");
  // A batch of 2 removes old1 and old2, the oldest first, and leaves old3. Each later call returns
  // 1 and then 0, and the 0 tells a caller to stop.
  auto first = db_->DeleteCallLogsBefore("2021-01-01 00:00:00", 2);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(raw_.Scalar("SELECT group_concat(uniqueid) FROM call_logs WHERE start_time < "
                        "'2021-01-01'"),
            "old3");
  EXPECT_EQ(*db_->DeleteCallLogsBefore("2021-01-01 00:00:00", 2), 1);
  EXPECT_EQ(*db_->DeleteCallLogsBefore("2021-01-01 00:00:00", 2), 0);
  expectCountersMatchScan();
  raw_.Exec("DELETE FROM call_logs");
  expectCountersMatchScan();
  // When a day's count drops to zero its row is removed, not kept with zeros.
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(*) FROM call_log_days"), "0");
}

TEST_F(CallHistoryTest, CountersAreFilledOnceForAStoreThatPredatesThem) {
  add("a", "1", "2", "'2024-05-01 10:00:00'", 10, "ANSWERED");
  add("b", "1", "2", "'2024-05-01 11:00:00'", 20, "NO ANSWER");
  // As a store from before the counters: no table, no triggers, rows already there.
  db_.reset();
  raw_.Exec(
      "DROP TRIGGER call_logs_days_insert; DROP TRIGGER call_logs_days_delete; "
      "DROP TRIGGER call_logs_days_update; DROP TABLE call_log_days");
  // Inserted with no triggers in place, so only the fill on the next Open can count it.
  add("c", "1", "2", "'2024-05-02 10:00:00'", 30, "ANSWERED");
  auto db = Open(path_, "test-pass");
  ASSERT_TRUE(db.ok()) << db.error().Message();
  db_ = std::move(db).value();
  expectCountersMatchScan();
  // A second start leaves the filled table alone (nothing counted twice).
  db_.reset();
  // The second Open must not add the existing rows again.
  db_ = std::move(Open(path_, "test-pass")).value();
  expectCountersMatchScan();
}

TEST_F(CallHistoryTest, DailyFiguresCoverEachDayEndingTodayWithGapsAsZero) {
  add("t1", "1", "2", "datetime('now')", 40, "ANSWERED");
  add("t2", "1", "2", "datetime('now')", 21, "ANSWERED");
  add("t3", "1", "2", "datetime('now')", 0, "NO ANSWER");
  add("t4", "1", "2", "datetime('now')", 0, "FAILED");
  add("y1", "1", "2", "datetime('now', '-2 days')", 7, "BUSY");
  add("old", "1", "2", "datetime('now', '-10 days')", 7, "ANSWERED");
  // Three days ending today, oldest first; "old", ten days back, falls outside.
  auto days = db_->GetDailyCallStats(3);
  ASSERT_TRUE(days.ok()) << days.error().Message();
  ASSERT_EQ(days->size(), 3u);
  const auto today = raw_.Scalar("SELECT DATE('now')");
  EXPECT_EQ((*days)[0].date, raw_.Scalar("SELECT DATE('now', '-2 days')"));
  EXPECT_EQ((*days)[1].date, raw_.Scalar("SELECT DATE('now', '-1 days')"));
  EXPECT_EQ((*days)[2].date, today);
  EXPECT_EQ((*days)[0].total, 1);
  // BUSY counts as missed.
  EXPECT_EQ((*days)[0].missed, 1);
  EXPECT_EQ((*days)[0].answered, 0);
  // A day without calls still gets a row, with zeros.
  EXPECT_EQ((*days)[1].total, 0);
  EXPECT_EQ((*days)[1].avg_duration, 0);
  EXPECT_EQ((*days)[2].total, 4);
  EXPECT_EQ((*days)[2].answered, 2);
  // t4 FAILED counts in the total only, so today shows 4 calls but only 2 answered and 1 missed.
  EXPECT_EQ((*days)[2].missed, 1);
  EXPECT_EQ((*days)[2].avg_duration, 30);  // (40 + 21) / 2, truncated
}

}  // namespace
}  // namespace tellovarix::database
