// The store's operations against a real file.
#include <gtest/gtest.h>

#include "database/db.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using testing::RawDB;
using testing::TempDir;

// Each test gets a fresh store file in its own temporary directory, opened through the store's
// API, plus a second plain SQLite connection on the same file for planting and inspecting rows
// directly.
class QueriesTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so no test runs with a null db_.
  void SetUp() override {
    auto db = Open(path_, "test-pass");
    ASSERT_TRUE(db.ok()) << db.error().Message();
    db_ = std::move(db).value();
  }

  // Every text field is derived from the number, so reads can be checked against values such as
  // "Ext 300" and "s-300". user_id is left unset, meaning no owner.
  Extension makeExtension(const std::string& number) {
    Extension e;
    e.extension = number;
    e.name = "Ext " + number;
    e.secret = "s-" + number;
    e.context = "internal";
    e.is_active = true;
    return e;
  }

  // Returns the numbers in the order GetExtensions lists them. An empty outer optional, meaning no
  // rows, gives an empty vector. An error is recorded as a test failure and also gives an empty
  // vector.
  std::vector<std::string> extensionNumbers() {
    std::vector<std::string> out;
    auto list = db_->GetExtensions();
    EXPECT_TRUE(list.ok());
    if (list.ok() && *list) {
      for (const auto& e : **list) out.push_back(e.extension);
    }
    return out;
  }

  // Members are initialized in declaration order: path_ calls dir_.File, so dir_ must come first,
  // and raw_ opens path_. They are destroyed in reverse, so the directory is removed only after
  // both connections are gone.
  TempDir dir_;
  std::string path_ = dir_.File("store.db");
  std::unique_ptr<DB> db_;
  RawDB raw_{path_};
};

// With no rows, the list getters succeed with an empty optional rather than an empty vector, and
// the call statistics are all zero.
TEST_F(QueriesTest, EmptyTablesGiveNoListAndZeroStatistics) {
  auto ext = db_->GetExtensions();
  auto trunks = db_->GetTrunks();
  auto calls = db_->GetCallLogs(100, 0);
  ASSERT_TRUE(ext.ok() && trunks.ok() && calls.ok());
  EXPECT_FALSE(ext->has_value());
  EXPECT_FALSE(trunks->has_value());
  EXPECT_FALSE(calls->has_value());
  const CallStats s = db_->GetCallStats();
  EXPECT_EQ(s.avg_duration, 0);
  EXPECT_EQ(s.calls_today, 0);
  EXPECT_EQ(s.calls_total, 0);
}

TEST_F(QueriesTest, ExtensionsRoundTripAndAreOrderedAsText) {
  // The numbers are inserted out of order. The listing below compares them as text, so "1000" <
  // "20" < "200" < "3". CreateExtension writes the new row id back into the record passed to it.
  for (const char* n : {"200", "1000", "3", "20"}) {
    Extension e = makeExtension(n);
    ASSERT_TRUE(db_->CreateExtension(e).ok());
    EXPECT_GT(e.id, 0);
  }
  EXPECT_EQ(extensionNumbers(), (std::vector<std::string>{"1000", "20", "200", "3"}));

  Extension owned = makeExtension("4000");
  owned.user_id = 1;
  // An explicitly empty context is stored as '' and is not replaced by the column default.
  owned.context = "";
  owned.is_active = false;
  ASSERT_TRUE(db_->CreateExtension(owned).ok());
  EXPECT_TRUE(owned.created_at.IsZero());  // nothing is read back but the id

  auto read = db_->GetExtensionByID(owned.id);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->extension, "4000");
  EXPECT_EQ(read->name, "Ext 4000");
  EXPECT_EQ(read->secret, "s-4000");
  EXPECT_EQ(read->context, "");  // bound as text: the column default does not apply
  EXPECT_FALSE(read->is_active);
  EXPECT_EQ(read->user_id, std::optional<std::int64_t>(1));
  EXPECT_FALSE(read->created_at.IsZero());
  // quote() shows the stored value as an empty SQL string literal, not NULL.
  EXPECT_EQ(raw_.Scalar("SELECT quote(context) FROM extensions WHERE extension = '4000'"), "''");

  // Id 1 is the first extension created above, made with no owner, so user_id reads back as an
  // empty optional.
  auto first = db_->GetExtensionByID(1);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->user_id.has_value());

  // A missing id is an error with this exact message, not an empty result.
  auto missing = db_->GetExtensionByID(999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "sql: no rows in result set");
}

// A failed insert returns SQLite's constraint text unchanged and leaves the record's id at 0.
TEST_F(QueriesTest, ConstraintViolationsCarrySQLiteTextAndLeaveTheIdAlone) {
  Extension first = makeExtension("100");
  ASSERT_TRUE(db_->CreateExtension(first).ok());

  Extension duplicate = makeExtension("100");
  Status dup = db_->CreateExtension(duplicate);
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().Message(), "UNIQUE constraint failed: extensions.extension");
  EXPECT_EQ(duplicate.id, 0);

  Extension orphan = makeExtension("101");
  // No user has id 42, so the foreign key rejects the row. This expectation relies on foreign keys
  // being enforced on the store's connection.
  orphan.user_id = 42;
  Status fk = db_->CreateExtension(orphan);
  ASSERT_FALSE(fk.ok());
  EXPECT_EQ(fk.error().Message(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(orphan.id, 0);

  User user;
  user.username = "second";
  // The test expects this email to belong to a user already present after Open, so the insert
  // fails on users.email even though the username is new.
  user.email = "admin@tellovarix.local";
  user.password_hash = "x";
  Status email = db_->CreateUser(user);
  ASSERT_FALSE(email.ok());
  EXPECT_EQ(email.error().Message(), "UNIQUE constraint failed: users.email");
  EXPECT_EQ(user.id, 0);
}

TEST_F(QueriesTest, UsersAreFoundOnlyWhileActiveAndRecordTheirLogin) {
  User user;
  user.username = "operator";
  user.email = "op@example.test";
  user.password_hash = "hash";
  user.full_name = "Operator";
  user.role = "user";
  user.is_active = true;
  ASSERT_TRUE(db_->CreateUser(user).ok());
  // One user is expected to exist already, so the first user created here gets id 2.
  EXPECT_EQ(user.id, 2);

  auto found = db_->GetUserByUsername("operator");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->email, "op@example.test");
  EXPECT_EQ(found->password_hash, "hash");
  // last_login stays empty until UpdateLastLogin sets it.
  EXPECT_FALSE(found->last_login.has_value());

  ASSERT_TRUE(db_->UpdateLastLogin(user.id).ok());
  ASSERT_TRUE(db_->UpdateLastLogin(12345).ok());  // no such user: not an error
  found = db_->GetUserByUsername("operator");
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->last_login.has_value());
  EXPECT_FALSE(found->last_login->IsZero());

  // Deactivating through the raw connection hides the user from GetUserByUsername, which then
  // fails exactly as it does for a missing row.
  raw_.Exec("UPDATE users SET is_active = 0 WHERE username = 'operator'");
  auto inactive = db_->GetUserByUsername("operator");
  ASSERT_FALSE(inactive.ok());
  EXPECT_EQ(inactive.error().Message(), "sql: no rows in result set");
  EXPECT_FALSE(db_->GetUserByUsername("nobody").ok());
}

TEST_F(QueriesTest, TrunksWithTheSameNameAreBothListedAndKeepEmptyContext) {
  // Trunk names need not be unique: both "provider" rows are kept, each with an empty context.
  for (const char* host : {"a.example.test", "b.example.test"}) {
    Trunk t;
    t.name = "provider";
    t.host = host;
    t.context = "";
    ASSERT_TRUE(db_->CreateTrunk(t).ok());
  }
  Trunk first;
  first.name = "alpha";
  first.host = "c.example.test";
  first.username = "user";
  first.secret = "pw";
  first.context = "from-trunk";
  first.disabled = true;
  ASSERT_TRUE(db_->CreateTrunk(first).ok());

  auto list = db_->GetTrunks();
  ASSERT_TRUE(list.ok() && list->has_value());
  const auto& trunks = **list;
  ASSERT_EQ(trunks.size(), 3u);
  // "alpha" is listed first although it was created last, so the list is ordered by name, not by
  // insertion.
  EXPECT_EQ(trunks[0].name, "alpha");
  EXPECT_TRUE(trunks[0].disabled);
  EXPECT_EQ(trunks[0].username, "user");
  EXPECT_EQ(trunks[1].name, "provider");
  EXPECT_EQ(trunks[2].name, "provider");
  EXPECT_EQ(trunks[1].context, "");
  EXPECT_FALSE(trunks[1].disabled);
  EXPECT_EQ(raw_.Scalar("SELECT COUNT(*) FROM trunks WHERE context = ''"), "2");
}

TEST_F(QueriesTest, UpdatesWriteOnlyTheGivenFieldsAndReportMissingRows) {
  Extension e = makeExtension("300");
  ASSERT_TRUE(db_->CreateExtension(e).ok());
  // Back-dating updated_at lets the check below see that an update sets it.
  raw_.Exec("UPDATE extensions SET updated_at = '2000-01-01 00:00:00'");

  // Only the named fields are written. The returned bool tells whether a row with that id matched.
  auto changed = db_->UpdateExtension(e.id, {.name = "Renamed", .is_active = false});
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_TRUE(*changed);
  auto read = db_->GetExtensionByID(e.id);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->name, "Renamed");
  EXPECT_FALSE(read->is_active);
  EXPECT_EQ(read->secret, "s-300");
  EXPECT_EQ(read->context, "internal");
  EXPECT_NE(raw_.Scalar("SELECT updated_at FROM extensions"), "2000-01-01 00:00:00");

  // Text that looks like SQL is only ever a value.
  ASSERT_TRUE(db_->UpdateExtension(e.id, {.secret = "x'; DROP TABLE extensions; --"}).ok());
  EXPECT_EQ(db_->GetExtensionByID(e.id)->secret, "x'; DROP TABLE extensions; --");

  // An unknown id is not an error; the bool is simply false.
  auto none = db_->UpdateExtension(999, {.name = "Nobody"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  Trunk t;
  t.name = "old";
  t.host = "h";
  ASSERT_TRUE(db_->CreateTrunk(t).ok());
  auto trunk = db_->UpdateTrunk(t.id, {.host = "new.example.test", .secret = "", .disabled = true});
  ASSERT_TRUE(trunk.ok() && *trunk);
  auto trunks = db_->GetTrunks();
  ASSERT_TRUE(trunks.ok() && trunks->has_value());
  // name was not given to UpdateTrunk, so it keeps its old value.
  EXPECT_EQ((**trunks)[0].name, "old");
  EXPECT_EQ((**trunks)[0].host, "new.example.test");
  EXPECT_TRUE((**trunks)[0].disabled);
  EXPECT_FALSE(*db_->UpdateTrunk(999, {.name = "x"}));
}

TEST_F(QueriesTest, DeletionsReportWhetherARowWasThere) {
  Extension e = makeExtension("500");
  ASSERT_TRUE(db_->CreateExtension(e).ok());
  Trunk t;
  t.name = "t";
  t.host = "h";
  ASSERT_TRUE(db_->CreateTrunk(t).ok());

  // Deleting the same id a second time reports false rather than an error.
  EXPECT_TRUE(*db_->DeleteExtension(e.id));
  EXPECT_FALSE(*db_->DeleteExtension(e.id));
  EXPECT_TRUE(*db_->DeleteTrunk(t.id));
  EXPECT_FALSE(*db_->DeleteTrunk(t.id));
  // With their only rows deleted, the lists are back to an empty optional.
  EXPECT_FALSE(db_->GetExtensions()->has_value());
  EXPECT_FALSE(db_->GetTrunks()->has_value());
}

// Column values written by other programs, read into a field.
TEST_F(QueriesTest, ColumnValuesConvertByTheReadingRules) {
  // ok says whether the read should succeed, and is_active is the expected value when it does.
  struct Case {
    const char* value;  // SQL literal stored in extensions.is_active
    bool ok;
    bool is_active;
  };
  // By these cases, 1 and 2 read as true, 0 and -1 as false, and the text 'true' and 'F' as named.
  // NULL, 'yes' and a real number fail to scan.
  const Case cases[] = {
      {"1", true, true},      {"2", true, true},       {"0", true, false},
      {"-1", true, false},    {"'true'", true, true},  {"'F'", true, false},
      {"NULL", false, false}, {"'yes'", false, false}, {"0.5", false, false},
  };
  Extension e = makeExtension("600");
  ASSERT_TRUE(db_->CreateExtension(e).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case overwrites the single row through the raw connection, as another program would,
    // before the store reads it.
    raw_.Exec(std::string("UPDATE extensions SET is_active = ") + c.value);
    auto read = db_->GetExtensionByID(e.id);
    ASSERT_EQ(read.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(read->is_active, c.is_active);
    } else {
      // rfind(prefix, 0) == 0 is a starts-with test. Only the prefix naming column index 5,
      // is_active, is fixed; the rest of the message depends on the value.
      EXPECT_EQ(read.error().Message().rfind(
                    "sql: Scan error on column index 5, name \"is_active\": ", 0),
                0u)
          << read.error().Message();
    }
  }
}

// The walk reuses one record, so each row must overwrite every field of the one
// before it: an owner followed by no owner, long text followed by short text.
TEST_F(QueriesTest, WalkingExtensionsVisitsTheListedRowsAndStopsAtABadRow) {
  // With no rows, the callback is never called and the count is 0.
  auto none = db_->ForEachExtension([](const Extension&) { ADD_FAILURE() << "no rows expected"; });
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);

  // The row order matters: first an owner and a long name, then a row with no owner and a shorter
  // name. Any field the walk failed to overwrite would show in the second row.
  Extension owned = makeExtension("100");
  owned.user_id = 1;
  owned.name = "A much longer name than the next one";
  ASSERT_TRUE(db_->CreateExtension(owned).ok());
  Extension plain = makeExtension("101");
  plain.is_active = false;
  ASSERT_TRUE(db_->CreateExtension(plain).ok());
  Extension third = makeExtension("102");
  ASSERT_TRUE(db_->CreateExtension(third).ok());

  auto list = db_->GetExtensions();
  ASSERT_TRUE(list.ok() && list->has_value());
  std::vector<Extension> walked;
  // Each callback copies the record, because the walk reuses one record for every row.
  auto count = db_->ForEachExtension([&](const Extension& e) { walked.push_back(e); });
  ASSERT_TRUE(count.ok()) << count.error().Message();
  EXPECT_EQ(*count, 3u);
  // The walk must yield the same rows in the same order as GetExtensions, compared field by field.
  ASSERT_EQ(walked.size(), (**list).size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    SCOPED_TRACE(i);
    const Extension& a = walked[i];
    const Extension& b = (**list)[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.extension, b.extension);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.secret, b.secret);
    EXPECT_EQ(a.context, b.context);
    EXPECT_EQ(a.is_active, b.is_active);
    EXPECT_EQ(a.user_id, b.user_id);
    EXPECT_EQ(a.created_at, b.created_at);
  }
  EXPECT_FALSE(walked[1].user_id.has_value());
  EXPECT_EQ(walked[1].name, "Ext 101");

  // A value that cannot be read, planted in the second of the three rows.
  raw_.Exec("UPDATE extensions SET is_active = 'yes' WHERE extension = '101'");
  std::vector<std::string> seen;
  auto bad = db_->ForEachExtension([&](const Extension& e) { seen.push_back(e.extension); });
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(
      bad.error().Message().rfind("sql: Scan error on column index 5, name \"is_active\": ", 0), 0u)
      << bad.error().Message();
  // Only the first row reached the callback before the scan error stopped the walk. GetExtensions
  // fails on the same row.
  EXPECT_EQ(seen, (std::vector<std::string>{"100"}));
  EXPECT_FALSE(db_->GetExtensions().ok());
}

}  // namespace
}  // namespace tellovarix::database
