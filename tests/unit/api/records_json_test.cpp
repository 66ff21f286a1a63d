#include "api/records_json.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace tellovarix::api {
namespace {

using database::CallLog;
using database::CallStats;
using database::Extension;
using database::TimeFromText;
using database::Trunk;
using database::User;

// Writes one record into a fresh writer and takes the finished text.
template <class T>
std::string toJSON(const T& record) {
  json::Writer w;
  WriteJSON(w, record);
  return w.Take();
}

TEST(RecordsJSON, UserNeverCarriesItsPasswordHash) {
  User u;
  u.id = 1;
  u.username = "admin";
  u.email = "admin@tellovarix.local";
  // Set only so the expected output can show the field is left out.
  u.password_hash = "$2a$10$secretsecretsecretsecretsecretsecretsecretsecretsecre";
  u.full_name = "System Administrator";
  u.role = "admin";
  u.is_active = true;
  u.created_at = TimeFromText("2024-05-01 10:20:30");
  EXPECT_EQ(toJSON(u), R"({"id":1,"username":"admin","email":"admin@tellovarix.local",)"
                       R"("full_name":"System Administrator","role":"admin","is_active":true,)"
                       R"("created_at":"2024-05-01T10:20:30Z","last_login":null})");
  // The stored .25 seconds survive into the output.
  u.last_login = TimeFromText("2024-05-02 08:00:00.25");
  EXPECT_NE(toJSON(u).find(R"("last_login":"2024-05-02T08:00:00.25Z")"), std::string::npos);
}

TEST(RecordsJSON, ExtensionWritesAnAbsentUserAsNull) {
  Extension e;
  e.id = 7;
  e.extension = "1001";
  e.name = "Front <desk>";
  e.secret = "s";
  e.context = "";
  e.is_active = false;
  // A created_at that was never set is written as the year-one time, not as null.
  EXPECT_EQ(
      toJSON(e),
      R"({"id":7,"extension":"1001","name":"Front \u003cdesk\u003e","secret":"s",)"
      R"("context":"","is_active":false,"user_id":null,"created_at":"0001-01-01T00:00:00Z"})");
  e.user_id = 3;
  EXPECT_NE(toJSON(e).find(R"("user_id":3,)"), std::string::npos);
}

TEST(RecordsJSON, TrunkAndCallLogKeepFieldOrderAndKeyNames) {
  Trunk t;
  t.id = 2;
  t.name = "provider";
  t.host = "sip.example.test";
  t.disabled = true;
  // A stored +02:00 offset is kept as written rather than converted to UTC with Z.
  t.created_at = TimeFromText("2024-05-01 10:20:30+02:00");
  EXPECT_EQ(
      toJSON(t),
      R"({"id":2,"name":"provider","host":"sip.example.test","username":"",)"
      R"("secret":"","context":"","disabled":true,"created_at":"2024-05-01T10:20:30+02:00"})");

  CallLog c;
  c.id = 9;
  c.unique_id = "1714558830.12";
  c.caller_id = "100";
  c.destination = "200";
  c.duration = 42;
  c.disposition = "ANSWERED";
  c.start_time = TimeFromText("2024-05-01 10:20:30");
  c.created_at = TimeFromText("2024-05-01 10:21:12");
  EXPECT_EQ(toJSON(c),
            R"({"id":9,"unique_id":"1714558830.12","caller_id":"100","destination":"200",)"
            R"("duration":42,"disposition":"ANSWERED","start_time":"2024-05-01T10:20:30Z",)"
            R"("end_time":null,"created_at":"2024-05-01T10:21:12Z"})");

  // Stats carry no id or times; only the three counts are written, in this order.
  EXPECT_EQ(toJSON(CallStats{.avg_duration = 12, .calls_today = 2, .calls_total = 5}),
            R"({"avg_duration":12,"calls_today":2,"calls_total":5})");
}

}  // namespace
}  // namespace tellovarix::api
