// The views Asterisk's realtime layer reads: which rows it would find for active
// and inactive extensions, enabled and disabled trunks, odd names, changed
// settings, and an upgrade from an older definition.
#include "database/provisioning.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/db.h"
#include "database/schema.h"
#include "test_util.h"

namespace tellovarix::database {
namespace {

using Row = std::map<std::string, std::string>;  // column → text ("NULL" for NULL)

// A store in memory with the full schema, as the server's start leaves it.
class ViewsTest : public ::testing::Test {
 protected:
  // The order matters: InitializeSqlite runs before any connection opens. The tables and the
  // settings seed must exist before EnsureProvisioningViews, because the views read extensions,
  // trunks and settings. A ":memory:" connection is private, so every test starts empty.
  void SetUp() override {
    ASSERT_TRUE(internal::InitializeSqlite().ok());
    auto conn = internal::Connection::Open(":memory:");
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    conn_ = std::move(conn).value();
    ASSERT_TRUE(conn_->Exec(internal::kSchema).ok());
    ASSERT_TRUE(conn_->Exec(internal::kSettingsSchema).ok());
    auto s = internal::EnsureProvisioningViews(*conn_);
    ASSERT_TRUE(s.ok()) << s.error().Message();
  }

  // An ASSERT inside a void helper returns only from the helper, but the failure still marks the
  // test and prints the failing statement.
  void Exec(const std::string& sql) {
    auto s = conn_->Exec(sql.c_str());
    ASSERT_TRUE(s.ok()) << sql << ": " << s.error().Message();
  }

  // Every row of a view keyed by its id, as Asterisk would look them up.
  std::map<std::string, Row> Rows(const std::string& view) {
    std::map<std::string, Row> out;
    auto st = conn_->Prepare("SELECT * FROM " + view);
    EXPECT_TRUE(st.ok()) << view;
    if (!st.ok()) return out;
    // Step yields false once the rows are exhausted. sqlite3_column_text returns null for SQL
    // NULL, which is stored as "NULL", so NULL and the literal text "NULL" read the same here.
    while (true) {
      auto more = st->Step();
      EXPECT_TRUE(more.ok());
      if (!more.ok() || !*more) break;
      Row row;
      sqlite3_stmt* h = st->handle();
      for (int i = 0; i < sqlite3_column_count(h); ++i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(h, i));
        row[sqlite3_column_name(h, i)] = t != nullptr ? t : "NULL";
      }
      // Rows are keyed by their id column, so a view that produced two rows with one id would hide
      // one of them. This check reports that collision instead.
      EXPECT_EQ(out.count(row["id"]), 0u) << "duplicate id " << row["id"] << " in " << view;
      out[row["id"]] = row;
    }
    return out;
  }

  std::unique_ptr<internal::Connection> conn_;
};

TEST_F(ViewsTest, ActiveExtensionBecomesEndpointAuthAndAor) {
  Exec(
      "INSERT INTO extensions (extension, name, secret, context) "
      "VALUES ('201', 'Front Desk', 's3cret-201', 'office')");
  auto endpoints = Rows("ps_endpoints");
  ASSERT_EQ(endpoints.size(), 1u);
  const Row& ep = endpoints["201"];
  // The whole row is compared, so an added, removed or renamed column fails the test. transport is
  // NULL because no transport setting exists, and allow is "ulaw,alaw" from the seeded codecs.
  const Row want_ep = {
      {"id", "201"},          {"transport", "NULL"},      {"aors", "201"},
      {"auth", "201"},        {"outbound_auth", "NULL"},  {"context", "office"},
      {"disallow", "all"},    {"allow", "ulaw,alaw"},     {"callerid", "\"Front Desk\" <201>"},
      {"from_user", "NULL"},  {"direct_media", "no"},     {"rtp_symmetric", "yes"},
      {"force_rport", "yes"}, {"rewrite_contact", "yes"},
  };
  EXPECT_EQ(ep, want_ep);

  auto auths = Rows("ps_auths");
  const Row want_auth = {
      {"id", "201"}, {"auth_type", "userpass"}, {"username", "201"}, {"password", "s3cret-201"}};
  EXPECT_EQ(auths["201"], want_auth);

  auto aors = Rows("ps_aors");
  const Row want_aor = {{"id", "201"},
                        {"max_contacts", "1"},
                        {"remove_existing", "yes"},
                        {"qualify_frequency", "60"},
                        {"contact", "NULL"}};
  EXPECT_EQ(aors["201"], want_aor);
  EXPECT_TRUE(Rows("ps_registrations").empty());
  EXPECT_TRUE(Rows("ps_endpoint_id_ips").empty());
}

TEST_F(ViewsTest, InactiveExtensionDisappearsAtOnceAndComesBack) {
  Exec(
      "INSERT INTO extensions (extension, name, secret) VALUES ('201', 'A', 'x'), ('202', 'B', "
      "'y')");
  // The views are read directly each time, so changing is_active removes the extension from all
  // three views at once and setting it back restores it.
  Exec("UPDATE extensions SET is_active = 0 WHERE extension = '202'");
  for (const char* view : {"ps_endpoints", "ps_auths", "ps_aors"}) {
    auto rows = Rows(view);
    EXPECT_EQ(rows.size(), 1u) << view;
    EXPECT_EQ(rows.count("201"), 1u) << view;
  }
  Exec("UPDATE extensions SET is_active = 1 WHERE extension = '202'");
  EXPECT_EQ(Rows("ps_endpoints").count("202"), 1u);
  Exec("DELETE FROM extensions WHERE extension = '201'");
  EXPECT_EQ(Rows("ps_auths").count("201"), 0u);
}

TEST_F(ViewsTest, CallerIdCannotBeBrokenByTheName) {
  struct Case {
    const char* name;
    const char* callerid;
  };
  // The expected caller IDs show double quotes, backslashes, CR, LF, and the angle brackets inside
  // a name being removed. Non-ASCII letters are kept, and an empty name still yields a quoted
  // empty string before the number.
  const Case cases[] = {
      {"Plain Name", "\"Plain Name\" <301>"},
      {"Say \"Hi\"", "\"Say Hi\" <301>"},
      {"Evil\" <999>", "\"Evil 999\" <301>"},
      {"back\\slash", "\"backslash\" <301>"},
      {"two\r\nlines", "\"twolines\" <301>"},
      {"Zoë 李", "\"Zoë 李\" <301>"},
      {"", "\"\" <301>"},
  };
  for (const Case& c : cases) {
    Exec("DELETE FROM extensions");
    // The name is bound as a parameter so that quotes in it reach the table unchanged instead of
    // breaking the INSERT text.
    auto st =
        conn_->Prepare("INSERT INTO extensions (extension, name, secret) VALUES ('301', ?, 'x')");
    ASSERT_TRUE(st.ok());
    st->BindText(1, c.name);
    ASSERT_TRUE(st->Run().ok());
    EXPECT_EQ(Rows("ps_endpoints")["301"]["callerid"], c.callerid) << c.name;
  }
}

TEST_F(ViewsTest, TrunksBecomeEndpointAorAuthRegistrationAndIdentify) {
  Exec(
      "INSERT INTO trunks (id, name, host, username, secret, context, disabled) VALUES "
      "(1, 'Provider', 'sip.example.net', 'acct77', 'tpw', 'from-provider', 0), "
      "(2, 'By address', '192.0.2.10:5060', '', NULL, 'from-ip', 0), "
      "(3, 'Off', 'off.example.net', 'u', 'p', 'x', 1), "
      "(4, 'Six', '[2001:db8::1]:5080', NULL, NULL, NULL, 0)");
  // Trunk 3 is disabled, which leaves three endpoints. Trunk 4 has a NULL context, so it takes the
  // default_context setting, whose seeded value is "default".
  auto endpoints = Rows("ps_endpoints");
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints.count("trunk-3"), 0u) << "a disabled trunk is not offered";
  const Row& t1 = endpoints["trunk-1"];
  EXPECT_EQ(t1.at("context"), "from-provider");
  EXPECT_EQ(t1.at("aors"), "trunk-1");
  EXPECT_EQ(t1.at("auth"), "NULL");
  EXPECT_EQ(t1.at("outbound_auth"), "trunk-1");
  EXPECT_EQ(t1.at("from_user"), "acct77");
  EXPECT_EQ(t1.at("rewrite_contact"), "no");
  EXPECT_EQ(endpoints["trunk-2"].at("outbound_auth"), "NULL");
  EXPECT_EQ(endpoints["trunk-4"].at("context"), "default") << "the default context setting";

  auto aors = Rows("ps_aors");
  EXPECT_EQ(aors["trunk-1"].at("contact"), "sip:sip.example.net");
  EXPECT_EQ(aors["trunk-2"].at("contact"), "sip:192.0.2.10:5060");
  EXPECT_EQ(aors["trunk-1"].at("max_contacts"), "NULL");

  // Trunk 2 has an empty username and trunk 4 a NULL one. Both count as no username, so only trunk
  // 1 gets an auth row and a registration.
  auto auths = Rows("ps_auths");
  ASSERT_EQ(auths.size(), 1u) << "only a trunk with a username authenticates";
  EXPECT_EQ(auths["trunk-1"].at("username"), "acct77");
  EXPECT_EQ(auths["trunk-1"].at("password"), "tpw");

  auto regs = Rows("ps_registrations");
  ASSERT_EQ(regs.size(), 1u);
  const Row want_reg = {{"id", "trunk-1"},
                        {"server_uri", "sip:sip.example.net"},
                        {"client_uri", "sip:acct77@sip.example.net"},
                        {"outbound_auth", "trunk-1"},
                        {"contact_user", "acct77"},
                        {"transport", "NULL"},
                        {"retry_interval", "60"},
                        {"expiration", "3600"},
                        {"line", "yes"},
                        {"endpoint", "trunk-1"}};
  EXPECT_EQ(regs["trunk-1"], want_reg);

  // match takes the host without its port and without IPv6 brackets, as trunk 2's address and
  // trunk 4's "[2001:db8::1]:5080" show, while a name such as trunk 1's passes through unchanged.
  auto ids = Rows("ps_endpoint_id_ips");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids["trunk-1"].at("match"), "sip.example.net");
  EXPECT_EQ(ids["trunk-2"].at("match"), "192.0.2.10");
  EXPECT_EQ(ids["trunk-4"].at("match"), "2001:db8::1");
  EXPECT_EQ(ids["trunk-1"].at("endpoint"), "trunk-1");
}

TEST_F(ViewsTest, TrunkIdsNeverCollideWithExtensionNumbers) {
  Exec("INSERT INTO trunks (id, name, host) VALUES (1, 'T', 'h.example')");
  // One extension is literally numbered "trunk-1", and another is "1" to match the trunk's numeric
  // id. The views must still yield exactly two distinct ids.
  Exec(
      "INSERT INTO extensions (extension, name, secret) VALUES ('trunk-1', 'Sneaky', 'x'), ('1', "
      "'One', 'y')");
  for (const char* view : {"ps_endpoints", "ps_aors"}) {
    auto rows = Rows(view);  // Rows() fails the test on a duplicate id
    EXPECT_EQ(rows.size(), 2u) << view;
    EXPECT_EQ(rows.count("1"), 1u);
    EXPECT_EQ(rows["trunk-1"].at("id"), "trunk-1");
  }
  // A NULL callerid shows that the surviving "trunk-1" row is the trunk's, since extension rows
  // always get a callerid.
  EXPECT_EQ(Rows("ps_endpoints")["trunk-1"].at("callerid"), "NULL")
      << "the trunk, not the extension";
}

TEST_F(ViewsTest, SettingsChangeTheDefaultsInOnePlace) {
  // One extension has an empty context and the other a NULL one. Both resolve to default_context,
  // so empty and NULL are treated alike.
  Exec("INSERT INTO extensions (extension, name, secret, context) VALUES ('201', 'A', 'x', '')");
  Exec("INSERT INTO extensions (extension, name, secret, context) VALUES ('202', 'B', 'y', NULL)");
  Exec("UPDATE settings SET value = 'g722,ulaw' WHERE key = 'provisioning.codecs'");
  Exec("UPDATE settings SET value = '30' WHERE key = 'provisioning.qualify_frequency'");
  Exec("UPDATE settings SET value = 'internal' WHERE key = 'provisioning.default_context'");
  // The transport key is added with INSERT as a new row.
  Exec("INSERT INTO settings (key, value) VALUES ('provisioning.transport', 'transport-udp')");
  auto endpoints = Rows("ps_endpoints");
  EXPECT_EQ(endpoints["201"].at("allow"), "g722,ulaw");
  EXPECT_EQ(endpoints["201"].at("context"), "internal");
  EXPECT_EQ(endpoints["202"].at("context"), "internal");
  EXPECT_EQ(endpoints["201"].at("transport"), "transport-udp");
  EXPECT_EQ(Rows("ps_aors")["201"].at("qualify_frequency"), "30");
  // An emptied setting falls back to the built-in default instead of offering nothing.
  Exec("UPDATE settings SET value = '' WHERE key = 'provisioning.codecs'");
  EXPECT_EQ(Rows("ps_endpoints")["201"].at("allow"), "ulaw,alaw");
}

TEST_F(ViewsTest, SeedsNeverOverwriteAnOperatorsValue) {
  Exec("UPDATE settings SET value = 'alaw' WHERE key = 'provisioning.codecs'");
  // Running the settings seed again after an operator change must keep "alaw", so the seed only
  // adds missing keys. The row count checks that the rerun left the views working and still empty.
  ASSERT_TRUE(conn_->Exec(internal::kSettingsSchema).ok());
  EXPECT_EQ(Rows("ps_endpoints").size(), 0u);
  Exec("INSERT INTO extensions (extension, name, secret) VALUES ('201', 'A', 'x')");
  EXPECT_EQ(Rows("ps_endpoints")["201"].at("allow"), "alaw");
}

TEST_F(ViewsTest, UpgradeReplacesOurOlderViewsAndLeavesOtherTablesAlone) {
  Exec("DROP VIEW ps_endpoints");
  // A stale ps_endpoints view stands in for an older definition. ps_aors becomes a real table
  // holding an operator's own row, which EnsureProvisioningViews must not drop.
  Exec("CREATE VIEW ps_endpoints AS SELECT extension AS id FROM extensions");
  Exec("DROP VIEW ps_aors");
  Exec("CREATE TABLE ps_aors (id TEXT PRIMARY KEY, contact TEXT)");
  Exec("INSERT INTO ps_aors VALUES ('own', 'sip:own@example')");
  ASSERT_TRUE(internal::EnsureProvisioningViews(*conn_).ok());
  Exec("INSERT INTO extensions (extension, name, secret) VALUES ('201', 'A', 'x')");
  EXPECT_EQ(Rows("ps_endpoints")["201"].at("allow"), "ulaw,alaw") << "the current definition";
  auto aors = Rows("ps_aors");
  ASSERT_EQ(aors.size(), 1u) << "an operator's own table is not replaced";
  EXPECT_EQ(aors.count("own"), 1u);
  // A second start finds every definition current and changes nothing.
  auto before = Rows("ps_endpoints");
  // A second run must leave the output unchanged, since every definition is already current.
  ASSERT_TRUE(internal::EnsureProvisioningViews(*conn_).ok());
  EXPECT_EQ(Rows("ps_endpoints"), before);
}

// The store's own writes, seen by another connection as Asterisk's would see them:
// no cache in between.
TEST(ViewsThroughTheStore, ApiWritesAreVisibleToAnotherConnectionAtOnce) {
  // The store is a file opened by Open, and RawDB is a separate connection to it, so each check
  // reads what another process would see with no cache involved.
  testing::TempDir dir(testing::TempDir::kMemory);
  const std::string path = dir.File("store.db");
  auto db = Open(path, "test-pass");
  ASSERT_TRUE(db.ok()) << db.error().Message();
  testing::RawDB asterisk(path);
  Extension ext;
  ext.extension = "201";
  ext.name = "Front";
  ext.secret = "pw";
  ext.context = "default";
  ext.is_active = true;
  ASSERT_TRUE((*db)->CreateExtension(ext).ok());
  EXPECT_EQ(asterisk.Scalar("SELECT password FROM ps_auths WHERE id = '201'"), "pw");
  ExtensionUpdate update;
  update.secret = "pw2";
  ASSERT_TRUE((*db)->UpdateExtension(ext.id, update).ok());
  EXPECT_EQ(asterisk.Scalar("SELECT password FROM ps_auths WHERE id = '201'"), "pw2");
  // Resetting update makes the next call carry only is_active, so the secret is not sent again.
  update = {};
  update.is_active = false;
  ASSERT_TRUE((*db)->UpdateExtension(ext.id, update).ok());
  EXPECT_EQ(asterisk.Scalar("SELECT COUNT(*) FROM ps_endpoints"), "0");
  Trunk trunk;
  trunk.name = "T";
  trunk.host = "sip.example.net";
  trunk.username = "u";
  trunk.secret = "p";
  trunk.context = "from-trunk";
  ASSERT_TRUE((*db)->CreateTrunk(trunk).ok());
  EXPECT_EQ(asterisk.Scalar("SELECT client_uri FROM ps_registrations"), "sip:u@sip.example.net");
  // Deleting the trunk must remove its registration row at once.
  ASSERT_TRUE((*db)->DeleteTrunk(trunk.id).ok());
  EXPECT_EQ(asterisk.Scalar("SELECT COUNT(*) FROM ps_registrations"), "0");
}

}  // namespace
}  // namespace tellovarix::database
