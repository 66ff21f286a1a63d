// The settings table: validation by type and range, canonical values, and the
// store round trip (all or nothing, defaults for keys without a row).
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "../database/test_util.h"
#include "database/db.h"

namespace tellovarix::settings {
namespace {

// Each case pairs a key with a proposed value in one of the accepted kinds (integer, text, double,
// bool). It expects either the canonical text or the exact refusal. The text "120" and the double
// 30.0 both become plain integers, while 2.5, "12x" and true are refused for a whole-number key.
TEST(Settings, ValidatesEachKeyByTypeAndRange) {
  struct Case {
    std::string_view key;
    Proposed value;
    // Holds the canonical text when ok is true, and the full refusal message when it is false.
    const char* want;  // canonical text, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {kQualifyFrequency, std::int64_t{0}, "0", true},
      {kQualifyFrequency, std::int64_t{3600}, "3600", true},
      {kQualifyFrequency, std::string("120"), "120", true},
      {kQualifyFrequency, 30.0, "30", true},
      {kQualifyFrequency, std::int64_t{3601},
       "provisioning.qualify_frequency must be a whole number from 0 to 3600", false},
      {kQualifyFrequency, std::int64_t{-1},
       "provisioning.qualify_frequency must be a whole number from 0 to 3600", false},
      {kQualifyFrequency, 2.5,
       "provisioning.qualify_frequency must be a whole number from 0 to 3600", false},
      {kQualifyFrequency, std::string("12x"),
       "provisioning.qualify_frequency must be a whole number from 0 to 3600", false},
      {kQualifyFrequency, true,
       "provisioning.qualify_frequency must be a whole number from 0 to 3600", false},
      {kBackupRetentionCount, std::int64_t{0},
       "backup.retention_count must be a whole number from 1 to 1000", false},
      {kRetentionDays, std::int64_t{36500}, "36500", true},
      {kCodecs, std::string("g722,ulaw,alaw"), "g722,ulaw,alaw", true},
      {kCodecs, std::string(""), "provisioning.codecs must name at least one codec", false},
      {kCodecs, std::string("ulaw,,alaw"),
       "provisioning.codecs has an unknown codec \"\" (known: ulaw, alaw, gsm, g722, g726, g729, "
       "opus, speex, ilbc, slin, lpc10, h264, h263, vp8, vp9, t140)",
       false},
      {kCodecs, std::string("ulaw;reload"),
       "provisioning.codecs has an unknown codec \"ulaw;reload\" (known: ulaw, alaw, gsm, g722, "
       "g726, g729, opus, speex, ilbc, slin, lpc10, h264, h263, vp8, vp9, t140)",
       false},
      {kCodecs, std::int64_t{1}, "provisioning.codecs must be text", false},
      {kDefaultContext, std::string("from-internal"), "from-internal", true},
      {kDefaultContext, std::string("a b"),
       "provisioning.default_context may hold only letters, digits, '-' and '_'", false},
      {kAsteriskLogFile, std::string("full"), "full", true},
      {kAsteriskLogFile, std::string("../../etc/shadow"),
       "asterisk.log_file must be a file name in the Asterisk log folder (letters, digits, '.', "
       "'-', '_')",
       false},
      {kAsteriskLogFile, std::string(".."), "asterisk.log_file must be a file name", false},
      {kAsteriskLogFile, std::string(300, 'a'), "asterisk.log_file must be at most 255 bytes",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.want);
    // Find gives null for an unknown key, so the assert stops a missing spec from being
    // dereferenced.
    const Spec* spec = Find(c.key);
    ASSERT_NE(spec, nullptr);
    auto got = Validate(*spec, c.value);
    // Asserted, not expected, so that *got is never read from a failed result on the next line.
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want);
  }
  EXPECT_EQ(Find("no.such.key"), nullptr);
}

// With no row, the retention count reads its default of 7. Put stores both keys in one call, and
// both read back.
TEST(Settings, StoreKeepsValuesAndFallsBackToDefaults) {
  database::testing::TempDir dir;
  auto db = database::Open(dir.File("s.db"), "pw");
  ASSERT_TRUE(db.ok()) << db.error().Message();
  Settings s(**db);
  EXPECT_EQ(s.Number(kBackupRetentionCount), 7);
  ASSERT_TRUE(s.Put({{std::string(kBackupRetentionCount), "3"}, {std::string(kCodecs), "g722"}}));
  EXPECT_EQ(s.Number(kBackupRetentionCount), 3);
  EXPECT_EQ(s.Text(kCodecs), "g722");
  // A value written behind the server's back that it would refuse reads as the default.
  database::testing::RawDB raw(dir.File("s.db"));
  // The raw connection writes past Validate; "lots" fails the number rule, so Number gives the
  // default again rather than an error.
  raw.Exec("UPDATE settings SET value = 'lots' WHERE key = 'backup.retention_count'");
  EXPECT_EQ(s.Number(kBackupRetentionCount), 7);
  auto all = s.All();
  ASSERT_TRUE(all.ok());
  // All gives one pair per known spec, default or stored. Its first entry is the codecs key, with
  // the value Put stored.
  ASSERT_EQ(all->size(), Known().size());
  EXPECT_EQ((*all)[0].first->key, kCodecs);
  EXPECT_EQ((*all)[0].second, "g722");
}

}  // namespace
}  // namespace tellovarix::settings
