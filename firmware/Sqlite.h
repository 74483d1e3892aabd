// Small owning wrappers around the SQLite 3 C API for the catalogue. Nothing here throws: every
// call reports the library's result code, and handles are finalized and closed by their owners on
// every path. Texts are bytes: they are bound and read with explicit byte lengths, so a text with
// a zero byte inside is kept whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vestrel::sqlite {

class Database {
 public:
  Database() = default;
  ~Database() { Close(); }
  Database(Database&& other) noexcept : db_(other.db_), work_(std::move(other.work_)) {
    other.db_ = nullptr;
  }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the file for reading and writing; it is never created. A write-protected file opens for
  // reading only. Returns false when the library refuses the file.
  bool Open(const std::string& path);
  // Opens the file for reading only, for a file that comes from outside: nothing is ever written,
  // not even a temporary file (sorting and automatic indexes stay in memory), no text or blob may
  // grow past kValueSizeLimit, and all statements together may run at most `workLimit` virtual
  // machine steps; past that a step fails with SQLITE_INTERRUPT (WorkLimitReached() then says so).
  bool OpenReadOnly(const std::string& path, uint64_t workLimit = kDefaultWorkLimit);
  bool WorkLimitReached() const {
    return work_ && work_->limit != 0 && work_->done >= work_->limit;
  }

  // Under a second of work on a busy machine; a catalogue of 20,000 releases needs some 100,000.
  static constexpr uint64_t kDefaultWorkLimit = 20'000'000;
  static constexpr int kValueSizeLimit = 16 * 1024 * 1024;
  // Creates the file when it does not exist (the authoring tool only).
  bool OpenOrCreate(const std::string& path);

  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }
  std::string ErrorMessage() const;
  // Runs SQL text without results (schema, transactions). Returns the library's result code.
  int Execute(const char* sql);
  int64_t LastInsertRowId() const;
  void Close();

 private:
  bool OpenWithFlags(const std::string& path, int flags);
  static int CountWork(void* work);
  static constexpr int kWorkStep = 1000;  // steps between two calls of CountWork
  sqlite3* db_ = nullptr;
  struct Work {
    uint64_t limit = 0;  // 0: unbounded
    uint64_t done = 0;
  };
  // Apart from the handle, so that the progress callback's pointer moves with the handle.
  std::unique_ptr<Work> work_;
};

class Statement {
 public:
  Statement() = default;
  ~Statement() { Finalize(); }
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the whole SQL text (its length in bytes is passed). False when the library refuses
  // it: no such table, a file that is no database, a lock that keeps the schema from being read.
  bool Prepare(const Database& db, std::string_view sql);

  // Parameter indexes count from 1. The library keeps its own copy of the bytes.
  bool BindText(int index, std::string_view text);
  bool BindBlob(int index, std::span<const uint8_t> bytes);
  bool BindInt64(int index, int64_t value);
  bool BindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();

  // Column indexes count from 0. The text is the exact stored bytes (NULL reads as empty).
  std::string ColumnText(int column) const;
  // Valid until the next Step or Finalize.
  std::span<const uint8_t> ColumnBlob(int column) const;
  int64_t ColumnInt64(int column) const;
  bool ColumnIsNull(int column) const;

  void Finalize();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vestrel::sqlite
