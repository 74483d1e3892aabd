#include "firmware/Sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace vestrel::sqlite {

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    Close();
    db_ = other.db_;
    work_ = std::move(other.work_);
    other.db_ = nullptr;
  }
  return *this;
}

bool Database::OpenWithFlags(const std::string& path, int flags) {
  Close();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The library may hand out a handle even on failure; it must be closed all the same.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  return true;
}

bool Database::Open(const std::string& path) {
  // A path with a zero byte inside cannot name a file; refuse it rather than open a shorter name.
  if (path.find('\0') != std::string::npos) return false;
  return OpenWithFlags(path, SQLITE_OPEN_READWRITE);
}

int Database::CountWork(void* work) {
  auto* w = static_cast<Work*>(work);
  w->done += kWorkStep;
  return w->done >= w->limit ? 1 : 0;
}

bool Database::OpenReadOnly(const std::string& path, uint64_t workLimit) {
  if (path.find('\0') != std::string::npos) return false;
  // Only a regular file: opening a named pipe for reading would wait for a writer for ever.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!OpenWithFlags(path, SQLITE_OPEN_READONLY)) return false;
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kValueSizeLimit);
  sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, 1024 * 1024);
  // Temporary tables, sorts and automatic indexes in memory: a query can never fill the disk.
  Execute("PRAGMA temp_store=MEMORY");
  Execute("PRAGMA query_only=1");
  // The catalogue's own schema may not call functions or open files on the tool's behalf.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  work_ = std::make_unique<Work>(Work{workLimit, 0});
  if (workLimit != 0) sqlite3_progress_handler(db_, kWorkStep, &Database::CountWork, work_.get());
  return true;
}

bool Database::OpenOrCreate(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  return OpenWithFlags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::string Database::ErrorMessage() const {
  if (db_ == nullptr) return "database not open";
  return sqlite3_errmsg(db_);
}

int Database::Execute(const char* sql) {
  if (db_ == nullptr) return SQLITE_MISUSE;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int64_t Database::LastInsertRowId() const {
  return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_);
}

void Database::Close() {
  if (db_ != nullptr) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    // close_v2 defers the close until a statement still alive is finalized, so the order in
    // which owners go out of scope cannot leak the handle.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

bool Statement::Prepare(const Database& db, std::string_view sql) {
  Finalize();
  if (!db.IsOpen() || sql.size() > static_cast<size_t>(INT32_MAX)) return false;
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || stmt == nullptr) {
    sqlite3_finalize(stmt);
    return false;
  }
  stmt_ = stmt;
  return true;
}

bool Statement::BindText(int index, std::string_view text) {
  if (stmt_ == nullptr) return false;
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::BindBlob(int index, std::span<const uint8_t> bytes) {
  if (stmt_ == nullptr) return false;
  // A zero-length blob must still be a blob, not NULL: hand the library a valid pointer.
  static const uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::BindInt64(int index, int64_t value) {
  return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::BindNull(int index) {
  return stmt_ != nullptr && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
}

int Statement::Step() {
  if (stmt_ == nullptr) return SQLITE_MISUSE;
  return sqlite3_step(stmt_);
}

std::string Statement::ColumnText(int column) const {
  if (stmt_ == nullptr) return {};
  // Text first, then its length: the length then describes the text form of the value.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int length = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

std::span<const uint8_t> Statement::ColumnBlob(int column) const {
  if (stmt_ == nullptr) return {};
  const void* blob = sqlite3_column_blob(stmt_, column);
  const int length = sqlite3_column_bytes(stmt_, column);
  if (blob == nullptr || length <= 0) return {};
  return {static_cast<const uint8_t*>(blob), static_cast<size_t>(length)};
}

int64_t Statement::ColumnInt64(int column) const {
  return stmt_ == nullptr ? 0 : sqlite3_column_int64(stmt_, column);
}

bool Statement::ColumnIsNull(int column) const {
  return stmt_ == nullptr || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void Statement::Finalize() {
  if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

}  // namespace vestrel::sqlite
