/*
 * Builds the SQL views that the realtime PJSIP reader queries over extensions, trunks and
 * settings, and installs them. Each view's text is put together at compile time from shared macro
 * pieces, so the CREATE VIEW text stored in the schema can be compared byte for byte with this
 * build's. EnsureProvisioningViews walks ProvisioningViews in order inside one immediate
 * transaction and asks storedView what sqlite_master holds under each name. It skips names taken
 * by another kind of object, drops and recreates views whose text differs, and rolls back on the
 * first failure.
 */
#include "database/provisioning.h"

#include <sqlite3.h>

#include <optional>
#include <string>

#include "database/connection.h"

namespace tellovarix::database::internal {

// Can run on every start: IF NOT EXISTS and INSERT OR IGNORE leave an existing table and existing
// keys untouched. The views' own fallbacks only matter when a key is later deleted or emptied.
const char* const kSettingsSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO settings (key, value) VALUES ('provisioning.codecs', 'ulaw,alaw');
INSERT OR IGNORE INTO settings (key, value) VALUES ('provisioning.qualify_frequency', '60');
INSERT OR IGNORE INTO settings (key, value) VALUES ('provisioning.default_context', 'default');
)sql";

namespace {

// Pieces shared by the views. Every value a view returns is read by Asterisk as
// data, never parsed as configuration text; only the caller id is parsed (as
// `"name" <number>`), so the characters that would end its parts are removed.
#define TVX_ACTIVE_EXTENSION \
  "COALESCE(e.is_active, 1) <> 0 AND e.extension NOT GLOB 'trunk-*' AND e.extension <> ''"
// A NULL disabled flag counts as enabled. A trunk with no host is left out, since its aor contact,
// registration and match rows are built from the host.
#define TVX_ENABLED_TRUNK "COALESCE(t.disabled, 0) = 0 AND COALESCE(t.host, '') <> ''"
// Row id 7 gives 'trunk-7'. Every trunk object uses this same expression, so endpoint, auth, aor
// and registration rows share one id.
#define TVX_TRUNK_ID "'trunk-' || t.id"
// The key is pasted into the SQL by literal concatenation, so only compile-time keys can be
// passed. The fallback is SQL text, quotes included. NULLIF makes an empty stored value fall back
// too: an empty provisioning.codecs yields 'ulaw,alaw'.
#define TVX_SETTING(key, fallback) \
  "COALESCE((SELECT NULLIF(value, '') FROM settings WHERE key = '" key "'), " fallback ")"
// This has no fallback: when the key is absent or empty, the transport column is NULL.
#define TVX_TRANSPORT \
  "(SELECT NULLIF(value, '') FROM settings WHERE key = 'provisioning.transport')"
#define TVX_CODECS TVX_SETTING("provisioning.codecs", "'ulaw,alaw'")
#define TVX_QUALIFY TVX_SETTING("provisioning.qualify_frequency", "'60'")
// The object's own context wins unless it is NULL or empty; after that comes the setting, then
// 'default'.
#define TVX_CONTEXT(column) \
  "COALESCE(NULLIF(" column ", ''), " TVX_SETTING("provisioning.default_context", "'default'") ")"
// Strips double quote, both angle brackets, backslash, CR and LF. For example, a name 'A <b>'
// becomes 'A b'.
#define TVX_CALLERID_PART(x)                           \
  "REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(" x \
  ", '\"', ''), '<', ''), '>', ''), '\\', "            \
  "''), char(13), ''), char(10), '')"
// The host without a port ("host:5060", "[::1]:5060"), for matching source addresses.
#define TVX_TRUNK_HOST_ONLY                                                                 \
  "CASE WHEN substr(t.host, 1, 1) = '[' "                                                   \
  "THEN substr(t.host, 2, instr(t.host, ']') - 2) "                                         \
  "WHEN instr(t.host, ':') > 0 AND instr(substr(t.host, instr(t.host, ':') + 1), ':') = 0 " \
  "THEN substr(t.host, 1, instr(t.host, ':') - 1) ELSE t.host END"

// Under UNION ALL the trunk branch must give the same columns in the same order, and the first
// branch's aliases name them. Extension 101 named Bob gets callerid '"Bob" <101>'. A trunk gets
// outbound_auth only when it has a username, which matches the rows ps_auths holds for trunks.
const char kEndpoints[] =
    "CREATE VIEW ps_endpoints AS\n"
    "SELECT e.extension AS id, " TVX_TRANSPORT " AS transport, e.extension AS aors,\n"
    "  e.extension AS auth, NULL AS outbound_auth, " TVX_CONTEXT("e.context") " AS context,\n"
    "  'all' AS disallow, " TVX_CODECS " AS allow,\n"
    "  '\"' || " TVX_CALLERID_PART("e.name") " || '\" <' || " TVX_CALLERID_PART(
        "e.extension") " || '>' AS callerid,\n"
    "  NULL AS from_user, 'no' AS direct_media, 'yes' AS rtp_symmetric, 'yes' AS force_rport,\n"
    "  'yes' AS rewrite_contact\n"
    "FROM extensions e WHERE " TVX_ACTIVE_EXTENSION "\n"
    "UNION ALL\n"
    "SELECT " TVX_TRUNK_ID ", " TVX_TRANSPORT ", " TVX_TRUNK_ID ", NULL,\n"
    "  CASE WHEN COALESCE(t.username, '') <> '' THEN " TVX_TRUNK_ID " END,\n"
    "  " TVX_CONTEXT("t.context") ", 'all', " TVX_CODECS ", NULL, NULLIF(t.username, ''),\n"
    "  'no', 'yes', 'yes', 'no'\n"
    "FROM trunks t WHERE " TVX_ENABLED_TRUNK;

// An extension authenticates with its number as username. A trunk has an auth row only when it has
// a username, and a NULL trunk secret becomes an empty password.
const char kAuths[] =
    "CREATE VIEW ps_auths AS\n"
    "SELECT e.extension AS id, 'userpass' AS auth_type, e.extension AS username,\n"
    "  e.secret AS password\n"
    "FROM extensions e WHERE " TVX_ACTIVE_EXTENSION
    "\n"
    "UNION ALL\n"
    "SELECT " TVX_TRUNK_ID
    ", 'userpass', t.username, COALESCE(t.secret, '')\n"
    "FROM trunks t WHERE " TVX_ENABLED_TRUNK " AND COALESCE(t.username, '') <> ''";

// An extension has one contact and replaces the old one. A trunk has a static contact of 'sip:'
// plus the host as stored, port included, and leaves the contact-limit columns NULL.
const char kAors[] =
    "CREATE VIEW ps_aors AS\n"
    "SELECT e.extension AS id, 1 AS max_contacts, 'yes' AS remove_existing,\n"
    "  " TVX_QUALIFY
    " AS qualify_frequency, NULL AS contact\n"
    "FROM extensions e WHERE " TVX_ACTIVE_EXTENSION
    "\n"
    "UNION ALL\n"
    "SELECT " TVX_TRUNK_ID ", NULL, NULL, " TVX_QUALIFY
    ", 'sip:' || t.host\n"
    "FROM trunks t WHERE " TVX_ENABLED_TRUNK;

// Only trunks with a username register outbound. User 'u' on host 'h' gives client_uri 'sip:u@h',
// and the endpoint column points back at the trunk's own endpoint row.
const char kRegistrations[] =
    "CREATE VIEW ps_registrations AS\n"
    "SELECT " TVX_TRUNK_ID
    " AS id, 'sip:' || t.host AS server_uri,\n"
    "  'sip:' || t.username || '@' || t.host AS client_uri, " TVX_TRUNK_ID
    " AS outbound_auth,\n"
    "  t.username AS contact_user, " TVX_TRANSPORT
    " AS transport, 60 AS retry_interval,\n"
    "  3600 AS expiration, 'yes' AS line, " TVX_TRUNK_ID
    " AS endpoint\n"
    "FROM trunks t WHERE " TVX_ENABLED_TRUNK " AND COALESCE(t.username, '') <> ''";

// "match" is quoted because MATCH is an SQLite keyword. The host-only expression traces like this:
// '[::1]:5060' has ']' at position 5, so substr from 2 for 3 characters gives '::1'. 'host:5060'
// has exactly one colon and gives 'host'. 'fe80::1' has two colons and is kept whole.
const char kIdentifies[] =
    "CREATE VIEW ps_endpoint_id_ips AS\n"
    "SELECT " TVX_TRUNK_ID " AS id, " TVX_TRUNK_ID
    " AS endpoint,\n"
    "  " TVX_TRUNK_HOST_ONLY
    " AS \"match\"\n"
    "FROM trunks t WHERE " TVX_ENABLED_TRUNK;

// Passes a statement built at run time, such as DROP VIEW plus a name, to Exec as C text.
Status exec(Connection& conn, const std::string& sql) { return conn.Exec(sql.c_str()); }

// The stored definition of `name` when it is a view; nullopt when no view has the
// name; `table` set when another kind of object has it.
Result<std::optional<std::string>> storedView(Connection& conn, std::string_view name,
                                              bool& other_kind) {
  // sqlite_master lists each schema object of the main database with its type and CREATE text;
  // EnsureProvisioningViews compares that text to this build's.
  auto st = conn.Prepare("SELECT type, sql FROM sqlite_master WHERE name = ?");
  if (!st.ok()) return st.error();
  st->BindText(1, name);
  auto row = st->Step();
  if (!row.ok()) return row.error();
  other_kind = false;
  // No row means no object of any kind has the name, so the view is created.
  if (!*row) return std::optional<std::string>();
  const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 0));
  const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(st->handle(), 1));
  // Any other type, such as a table, index or trigger, sets the flag and reports no view, so the
  // caller leaves that object alone.
  if (type == nullptr || std::string_view(type) != "view") {
    other_kind = true;
    return std::optional<std::string>();
  }
  // A view whose sql is NULL yields empty text. That never equals a definition, so the view gets
  // replaced.
  return std::optional<std::string>(sql != nullptr ? sql : "");
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& ProvisioningViews() {
  // Built once, on first call. The names and texts are views into static arrays, so they stay
  // valid for the whole program, and this order is the order in which views are checked and
  // created.
  static const std::vector<std::pair<std::string_view, std::string_view>> views = {
      {"ps_endpoints", kEndpoints},
      {"ps_auths", kAuths},
      {"ps_aors", kAors},
      {"ps_registrations", kRegistrations},
      {"ps_endpoint_id_ips", kIdentifies},
  };
  return views;
}

Status EnsureProvisioningViews(Connection& conn) {
  // The write lock is taken up front, so no other writer can change the schema between reading
  // sqlite_master and dropping or creating a view.
  if (auto s = conn.Exec("BEGIN IMMEDIATE"); !s) return s;
  // Every failure after BEGIN goes through this lambda, so the transaction is rolled back before
  // the error is returned. A failing ROLLBACK is ignored so that the first error is the one
  // reported.
  auto fail = [&conn](Error e) -> Status {
    (void)conn.Exec("ROLLBACK");
    return e;
  };
  for (const auto& [name, sql] : ProvisioningViews()) {
    bool other_kind = false;
    auto stored = storedView(conn, name, other_kind);
    if (!stored.ok()) return fail(stored.error());
    if (other_kind) continue;
    // An identical definition is left in place, so a second run with the same build changes no
    // view.
    if (stored->has_value() && **stored == sql) continue;
    if (stored->has_value()) {
      // A view cannot be altered in place, so a differing one is dropped and recreated inside the
      // same transaction; readers never find it missing.
      if (auto s = exec(conn, "DROP VIEW " + std::string(name)); !s) return fail(s.error());
    }
    if (auto s = exec(conn, std::string(sql)); !s) {
      return fail(Error::Wrap("failed to create view " + std::string(name), s.error()));
    }
  }
  return conn.Exec("COMMIT");
}

}  // namespace tellovarix::database::internal
