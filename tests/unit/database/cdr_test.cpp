// The documented Asterisk mapping, applied to a real store: the SQL is taken from
// docs/cdr.md so the instructions cannot drift from what is tested.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "database/db.h"
#include "test_util.h"

extern char** environ;

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::ReadFile;
using testing::TempDir;

// The first ```sql block of the call-history document.
std::string documentedSQL() {
  const std::string doc = ReadFile(std::string(TELLOVARIX_SOURCE_DIR) + "/docs/cdr.md");
  const auto begin = doc.find("```sql\n");
  const auto end = doc.find("```", begin + 7);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return doc.substr(begin + 7, end - begin - 7);
}

class CdrTest : public ::testing::Test {
 protected:
  CdrTest() : dir_(TempDir::kMemory) {}

  void SetUp() override {
    auto db = Open(path_, "test-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
    const std::string sql = documentedSQL();
    ASSERT_FALSE(sql.empty());
    raw_.Exec(sql);
  }

  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<DB> db_;
  RawDB raw_{path_};
};

TEST_F(CdrTest, AsteriskRecordsArriveAsUtcCallLogs) {
  // What the module checks on load, then what it writes for two calls.
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(AcctId) FROM asterisk_cdr"), "0");
  raw_.Exec(
      "INSERT INTO asterisk_cdr (uniqueid,caller_id,destination,duration,disposition,start_time,"
      "end_time) VALUES ('1714558830.12','100','200','42','ANSWERED','1714558830.123456',"
      "'1714558872.654321')");
  raw_.Exec(
      "INSERT INTO asterisk_cdr (uniqueid,caller_id,destination,duration,disposition,start_time,"
      "end_time) VALUES ('1714558900.13','101','300','0','NO ANSWER','1714558900.000000',"
      "'0.000000')");

  auto list = db_->GetCallLogs(-1, 0);
  ASSERT_TRUE(list.ok() && list->has_value()) << list.error().Message();
  ASSERT_EQ((*list)->size(), 2u);
  const CallLog& missed = (**list)[0];
  const CallLog& answered = (**list)[1];
  EXPECT_EQ(answered.unique_id, "1714558830.12");
  EXPECT_EQ(answered.caller_id, "100");
  EXPECT_EQ(answered.destination, "200");
  EXPECT_EQ(answered.duration, 42);
  EXPECT_EQ(answered.disposition, "ANSWERED");
  EXPECT_EQ(FormatRFC3339(answered.start_time), "2024-05-01T10:20:30Z");
  ASSERT_TRUE(answered.end_time.has_value());
  EXPECT_EQ(FormatRFC3339(*answered.end_time), "2024-05-01T10:21:12Z");
  EXPECT_EQ(missed.disposition, "NO ANSWER");
  EXPECT_FALSE(missed.end_time.has_value());
  EXPECT_EQ(raw_.Scalar("SELECT start_time FROM call_logs WHERE uniqueid = '1714558830.12'"),
            "2024-05-01 10:20:30");
  EXPECT_EQ(db_->GetCallStats().avg_duration, 42);
}

// Asterisk's `${CDR(start)}`/`${CDR(end)}` are its local time. The trigger runs in
// the writing process, so a writer in another zone must still produce UTC, also
// for calls that span a daylight-saving change. Zones are POSIX TZ strings, which
// need no time-zone database on the machine.
TEST_F(CdrTest, LocalTimesFromAWriterInAnotherZoneAreStoredAsUtc) {
  struct Case {
    const char* zone;
    const char* start;  // as Asterisk writes it, local time
    const char* end;
    const char* start_utc;
    const char* end_utc;  // "NULL" when no end is stored
  };
  const Case cases[] = {
      // Berlin, winter (UTC+1), an ordinary call.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-01-15 09:59:52", "2026-01-15 10:00:53",
       "2026-01-15 08:59:52", "2026-01-15 09:00:53"},
      // Berlin, across the spring change: 02:00 CET becomes 03:00 CEST.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29 01:59:30", "2026-03-29 03:00:30",
       "2026-03-29 00:59:30", "2026-03-29 01:00:30"},
      // Berlin, across the autumn change: 03:00 CEST becomes 02:00 CET.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-10-25 01:50:00", "2026-10-25 03:10:00",
       "2026-10-24 23:50:00", "2026-10-25 02:10:00"},
      // New York, across its spring change (02:00 EST becomes 03:00 EDT).
      {"EST5EDT,M3.2.0,M11.1.0", "2026-03-08 01:59:00", "2026-03-08 03:01:00",
       "2026-03-08 06:59:00", "2026-03-08 07:01:00"},
      // A half-hour zone without daylight saving, across the UTC date line.
      {"IST-5:30", "2026-12-15 04:00:00", "2026-12-15 05:45:00", "2026-12-14 22:30:00",
       "2026-12-15 00:15:00"},
      // Unix seconds (the `fields =` form) need no zone at all.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "1774745970", "1774746030.5", "2026-03-29 00:59:30",
       "2026-03-29 01:00:30"},
      // No end (a call that never ended cleanly): NULL, not a made-up time.
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01 12:00:00", "", "2026-07-01 16:00:00", "NULL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string writer = CDR_WRITER_PATH;
    std::string table = "asterisk_cdr";
    std::string flag = "--record";
    std::string uniqueid = "zone-" + std::to_string(n++);
    std::string start = c.start, end = c.end;
    char* argv[] = {writer.data(),   path_.data(), table.data(), flag.data(),
                    uniqueid.data(), start.data(), end.data(),   nullptr};
    std::string tz = std::string("TZ=") + c.zone;
    char* envp[] = {tz.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, writer.c_str(), nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.zone << " " << c.start;
    auto rows = raw_.Query("SELECT start_time, end_time FROM call_logs WHERE uniqueid = '" +
                           uniqueid + "'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.start_utc) << c.zone << " start " << c.start;
    EXPECT_EQ(rows[0][1], c.end_utc) << c.zone << " end " << c.end;
  }
}

// A second process writes call records while this one reads and writes; both
// sides wait on each other's locks and nothing is lost or refused.
TEST_F(CdrTest, AsteriskWritingFromAnotherProcessCoexistsWithTheServer) {
  constexpr int kRecords = 500;
  std::string count = std::to_string(kRecords);
  std::string table = "asterisk_cdr";
  std::string timeout = "5000";
  std::string writer = CDR_WRITER_PATH;
  char* argv[] = {writer.data(), path_.data(), table.data(), count.data(), timeout.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, writer.c_str(), nullptr, nullptr, argv, environ), 0);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, writes{0};
  std::vector<std::string> errors;
  std::mutex errors_mu;
  auto record = [&](const std::string& e) {
    std::lock_guard lock(errors_mu);
    errors.push_back(e);
  };
  // Three request threads read without pause; a fourth writes now and then, as
  // administrators do, so that the file is shared by writers on both sides.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!done.load()) {
        auto list = db_->GetCallLogs(50, 0);
        if (!list.ok()) record(list.error().Message());
        (void)db_->GetCallStats();
        reads.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      Extension e;
      e.extension = std::to_string(i);
      e.name = "n";
      e.secret = "s";
      if (Status s = db_->CreateExtension(e); !s) {
        record(s.error().Message());
      } else if (auto d = db_->DeleteExtension(e.id); !d.ok() || !*d) {
        record(d.ok() ? "extension vanished" : d.error().Message());
      } else {
        writes.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  done = true;
  for (auto& th : threads) th.join();

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer process failed (see its standard error)";
  EXPECT_TRUE(errors.empty()) << errors.size() << " errors, first: " << errors.front();
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(db_->GetCallStats().calls_total, kRecords);
  auto all = db_->GetCallLogs(-1, 0);
  ASSERT_TRUE(all.ok() && all->has_value());
  EXPECT_EQ((*all)->size(), static_cast<std::size_t>(kRecords));
  EXPECT_FALSE(db_->GetExtensions()->has_value());
}

}  // namespace
}  // namespace tellovarix::database
