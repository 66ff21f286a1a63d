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

}  // namespace tellovarix::database::internal
