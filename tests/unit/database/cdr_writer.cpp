// Stands in for Asterisk's cdr_sqlite3_custom in tests: a separate process that
// opens the database file itself, checks the table the way the module does on
// load, and inserts one record per call as quoted text with sqlite3_exec.
//
//   cdr_writer <database> <table> <count> <busy_timeout_ms>
//   cdr_writer <database> <table> --record <uniqueid> <start> <end>
//
// The second form writes one record with the given start and end texts, as the
// module does with a `${CDR(start)}` mapping; run it with TZ set to put the
// trigger in a zone of its own, since a trigger runs in the writing process.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int writeOne(sqlite3* db, const char* table, const char* uniqueid, const char* start,
             const char* end) {
  char* sql = sqlite3_mprintf(
      "INSERT INTO %q (uniqueid,caller_id,destination,duration,disposition,start_time,end_time) "
      "VALUES ('%q','201','600','61','ANSWERED','%q','%q')",
      table, uniqueid, start, end);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  sqlite3_free(sql);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "insert: %s\n", error != nullptr ? error : "?");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[3]) == "--record") {
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 5000);
    const int rc = writeOne(db, argv[2], argv[4], argv[5], argv[6]);
    sqlite3_close(db);
    return rc;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: cdr_writer <database> <table> <count> <busy_timeout_ms>\n");
    return 2;
  }
  const char* table = argv[2];
  const int count = std::atoi(argv[3]);
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_busy_timeout(db, std::atoi(argv[4]));

  char* sql = sqlite3_mprintf("SELECT COUNT(AcctId) FROM %q;", table);
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "table check: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_free(sql);

  const long base = 1714558830;
  for (int i = 0; i < count; ++i) {
    const std::string uniqueid = std::to_string(base + i) + "." + std::to_string(i);
    const std::string start = std::to_string(base + i) + ".250000";
    const std::string end = std::to_string(base + i + 10 + i % 5) + ".000000";
    const std::string billsec = std::to_string(10 + i % 5);
    sql = sqlite3_mprintf(
        "INSERT INTO %q (uniqueid,caller_id,destination,duration,disposition,start_time,end_time) "
        "VALUES ('%q','%q','%q','%q','%q','%q','%q')",
        table, uniqueid.c_str(), "100", "200", billsec.c_str(),
        i % 2 == 0 ? "ANSWERED" : "NO ANSWER", start.c_str(), end.c_str());
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "insert %d: %s\n", i, error != nullptr ? error : "?");
      return 1;
    }
    sqlite3_free(sql);
  }
  sqlite3_close(db);
  return 0;
}
