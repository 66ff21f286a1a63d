#include "database/schema.h"

namespace tellovarix::database::internal {

// DATETIME columns hold UTC text "YYYY-MM-DD HH:MM:SS" (what CURRENT_TIMESTAMP
// writes); BOOLEAN columns hold 1 and 0. VARCHAR lengths are declarations only.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username VARCHAR(255) UNIQUE NOT NULL,
    email VARCHAR(255) UNIQUE,
    password_hash VARCHAR(255) NOT NULL,
    full_name VARCHAR(255),
    role VARCHAR(50) DEFAULT 'user',
    is_active BOOLEAN DEFAULT true,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    last_login DATETIME
);

CREATE TABLE IF NOT EXISTS extensions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    extension VARCHAR(20) UNIQUE NOT NULL,
    name VARCHAR(255) NOT NULL,
    secret VARCHAR(255) NOT NULL,
    context VARCHAR(50) DEFAULT 'default',
    is_active BOOLEAN DEFAULT true,
    user_id INTEGER REFERENCES users(id),
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS trunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name VARCHAR(255) NOT NULL,
    host VARCHAR(255) NOT NULL,
    username VARCHAR(255),
    secret VARCHAR(255),
    context VARCHAR(50) DEFAULT 'default',
    disabled BOOLEAN DEFAULT false,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS call_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uniqueid VARCHAR(255),
    caller_id VARCHAR(50),
    destination VARCHAR(50),
    duration INTEGER DEFAULT 0,
    disposition VARCHAR(50),
    start_time DATETIME,
    end_time DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS audit_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER REFERENCES users(id),
    action VARCHAR(100) NOT NULL,
    table_name VARCHAR(100),
    record_id INTEGER,
    old_values TEXT,
    new_values TEXT,
    ip_address VARCHAR(45),
    user_agent TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_users_username ON users(username);
CREATE INDEX IF NOT EXISTS idx_extensions_extension ON extensions(extension);
CREATE INDEX IF NOT EXISTS idx_call_logs_start_time ON call_logs(start_time);
CREATE INDEX IF NOT EXISTS idx_audit_logs_user_id ON audit_logs(user_id);

CREATE TABLE IF NOT EXISTS revoked_tokens (
    token_sha256 CHAR(64) PRIMARY KEY,
    expires_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS token_cutoffs (
    user_id INTEGER PRIMARY KEY,
    not_before INTEGER NOT NULL
);
)sql";

// The acting user's name beside user_id, so an audit row still says who acted
// after that user is deleted (the id is then cleared to keep the foreign key).
const char* const kAuditUsernameColumn = "ALTER TABLE audit_logs ADD COLUMN username VARCHAR(255)";

// One row per calendar day of DATE(start_time) ('' for rows whose start time is no
// date), so the statistics read a few hundred rows instead of every call record.
// The triggers keep it in step with every writer of call_logs, Asterisk included,
// inside the writer's own transaction. `missed` counts calls the callee did not
// take (no answer or busy); failed and congested calls are neither answered nor
// missed. `answered_timed` counts answered rows with a duration, `answered_seconds`
// sums those durations, as AVG(duration) would count and sum them.
//
// The fill at the end runs only when the day table is empty: on the first start
// after an upgrade, or after restoring a snapshot taken before the table existed.
// It runs in the same transaction that creates the triggers, so no row written
// meanwhile is counted twice or missed.
const char* const kCallLogDays = R"sql(
BEGIN IMMEDIATE;

CREATE TABLE IF NOT EXISTS call_log_days (
    day TEXT PRIMARY KEY NOT NULL,
    total INTEGER NOT NULL DEFAULT 0,
    answered INTEGER NOT NULL DEFAULT 0,
    missed INTEGER NOT NULL DEFAULT 0,
    answered_timed INTEGER NOT NULL DEFAULT 0,
    answered_seconds NUMERIC NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS call_logs_days_insert AFTER INSERT ON call_logs BEGIN
  INSERT INTO call_log_days (day, total, answered, missed, answered_timed, answered_seconds)
  VALUES (COALESCE(DATE(NEW.start_time), ''), 1,
          NEW.disposition IS 'ANSWERED',
          COALESCE(NEW.disposition IN ('NO ANSWER', 'BUSY'), 0),
          NEW.disposition IS 'ANSWERED' AND NEW.duration IS NOT NULL,
          CASE WHEN NEW.disposition IS 'ANSWERED' THEN COALESCE(NEW.duration + 0, 0) ELSE 0 END)
  ON CONFLICT (day) DO UPDATE SET
    total = total + excluded.total,
    answered = answered + excluded.answered,
    missed = missed + excluded.missed,
    answered_timed = answered_timed + excluded.answered_timed,
    answered_seconds = answered_seconds + excluded.answered_seconds;
END;

CREATE TRIGGER IF NOT EXISTS call_logs_days_delete AFTER DELETE ON call_logs BEGIN
  UPDATE call_log_days SET
    total = total - 1,
    answered = answered - (OLD.disposition IS 'ANSWERED'),
    missed = missed - COALESCE(OLD.disposition IN ('NO ANSWER', 'BUSY'), 0),
    answered_timed = answered_timed - (OLD.disposition IS 'ANSWERED' AND OLD.duration IS NOT NULL),
    answered_seconds = answered_seconds -
        CASE WHEN OLD.disposition IS 'ANSWERED' THEN COALESCE(OLD.duration + 0, 0) ELSE 0 END
  WHERE day = COALESCE(DATE(OLD.start_time), '');
  DELETE FROM call_log_days WHERE day = COALESCE(DATE(OLD.start_time), '') AND total <= 0;
END;

CREATE TRIGGER IF NOT EXISTS call_logs_days_update
AFTER UPDATE OF start_time, disposition, duration ON call_logs BEGIN
  UPDATE call_log_days SET
    total = total - 1,
    answered = answered - (OLD.disposition IS 'ANSWERED'),
    missed = missed - COALESCE(OLD.disposition IN ('NO ANSWER', 'BUSY'), 0),
    answered_timed = answered_timed - (OLD.disposition IS 'ANSWERED' AND OLD.duration IS NOT NULL),
    answered_seconds = answered_seconds -
        CASE WHEN OLD.disposition IS 'ANSWERED' THEN COALESCE(OLD.duration + 0, 0) ELSE 0 END
  WHERE day = COALESCE(DATE(OLD.start_time), '');
  DELETE FROM call_log_days WHERE day = COALESCE(DATE(OLD.start_time), '') AND total <= 0;
  INSERT INTO call_log_days (day, total, answered, missed, answered_timed, answered_seconds)
  VALUES (COALESCE(DATE(NEW.start_time), ''), 1,
          NEW.disposition IS 'ANSWERED',
          COALESCE(NEW.disposition IN ('NO ANSWER', 'BUSY'), 0),
          NEW.disposition IS 'ANSWERED' AND NEW.duration IS NOT NULL,
          CASE WHEN NEW.disposition IS 'ANSWERED' THEN COALESCE(NEW.duration + 0, 0) ELSE 0 END)
  ON CONFLICT (day) DO UPDATE SET
    total = total + excluded.total,
    answered = answered + excluded.answered,
    missed = missed + excluded.missed,
    answered_timed = answered_timed + excluded.answered_timed,
    answered_seconds = answered_seconds + excluded.answered_seconds;
END;

INSERT INTO call_log_days (day, total, answered, missed, answered_timed, answered_seconds)
SELECT COALESCE(DATE(start_time), ''), COUNT(*),
       TOTAL(disposition IS 'ANSWERED'),
       TOTAL(COALESCE(disposition IN ('NO ANSWER', 'BUSY'), 0)),
       TOTAL(disposition IS 'ANSWERED' AND duration IS NOT NULL),
       TOTAL(CASE WHEN disposition IS 'ANSWERED' THEN COALESCE(duration + 0, 0) ELSE 0 END)
FROM call_logs WHERE NOT EXISTS (SELECT 1 FROM call_log_days) GROUP BY 1;

COMMIT;
)sql";

}  // namespace tellovarix::database::internal
