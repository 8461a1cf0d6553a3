// Thin RAII layer over the SQLite C library: one connection per handle, prepared statements,
// a small cache of prepared statements, and transactions that roll back unless committed.
// Used by the observation store and every module that keeps rows in an app's database.
// Errors are values (`sqlite::Error`); nothing here throws. SQL text given to this layer
// must come from fixed strings of the caller: outside values are always bound parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tesmar::shell::sqlite {

// One failure of the SQLite layer: a result code of the library with its message, or a
// column value that could not be converted to what the reader asked for.
struct Error {
  enum class Kind { Sqlite, Conversion };
  Kind kind = Kind::Sqlite;
  int code = 0;             // primary result code (Sqlite) or 0
  int extended_code = 0;    // extended result code (Sqlite) or 0
  int column = -1;          // Conversion: the column index
  std::string column_type;  // Conversion: "integer", "text", ...
  std::string text;         // the library's message, or the conversion's cause
};

std::string message(const Error& e);

Error conversion_error(int column, std::string_view column_type, std::string cause);

template <typename T>
using Result = std::expected<T, Error>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind_text(int index, std::string_view value);
  [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::byte> value);
  [[nodiscard]] Result<void> bind_blob(int index, std::string_view bytes);
  // Bind without copying: the bytes must stay valid until the statement has been stepped for
  // the last time with this binding (and reset).
  [[nodiscard]] Result<void> bind_text_ref(int index, std::string_view value);
  [[nodiscard]] Result<void> bind_blob_ref(int index, std::string_view bytes);
  [[nodiscard]] Result<void> bind_null(int index);
  [[nodiscard]] Result<void> bind_optional_text(int index, const std::optional<std::string>& value);

  // One step: true when a row is available, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Steps a statement that returns no rows to its end.
  [[nodiscard]] Result<void> run();
  void reset();

  // Columns are 0-based. Accessors never fail; decode helpers below check storage types.
  int column_count() const;
  ColumnType column_type(int index) const;
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  std::string column_text(int index) const;
  std::string column_blob(int index) const;  // the raw bytes
  std::optional<std::string> column_optional_text(int index) const;

  // Typed reads that refuse a value of another storage type with a conversion error.
  [[nodiscard]] Result<std::int64_t> get_int64(int index) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> get_optional_int64(int index) const;
  [[nodiscard]] Result<std::string> get_text(int index) const;
  [[nodiscard]] Result<std::optional<std::string>> get_optional_text(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Error last_error(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement borrowed from a connection's cache; reset (ending any read it holds open) when the
// borrower lets go of it.
class CachedStatement {
 public:
  explicit CachedStatement(std::shared_ptr<Statement> s) : s_(std::move(s)) {}
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) noexcept = default;
  ~CachedStatement() {
    if (s_) s_->reset();
  }
  Statement* operator->() const { return s_.get(); }
  Statement& operator*() const { return *s_; }

 private:
  std::shared_ptr<Statement> s_;
};

struct OpenOptions {
  bool read_only = false;
  bool create = true;
  bool uri = true;
  bool no_mutex = true;  // a handle is used by one thread at a time
};

class Connection {
 public:
  [[nodiscard]] static Result<Connection> open(const std::string& path, const OpenOptions& options = {});

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] Result<void> set_busy_timeout_ms(int ms);
  // Runs one or more statements without parameters (fixed SQL only).
  [[nodiscard]] Result<void> exec(std::string_view sql);
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // A prepared statement from the connection's cache (capacity `kCacheCapacity`, least recently
  // used evicted), reset and with its bindings cleared. The returned handle keeps the statement
  // alive even if the cache evicts it meanwhile.
  [[nodiscard]] Result<CachedStatement> cached(std::string_view sql);

  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* raw() const { return db_; }

  static constexpr std::size_t kCacheCapacity = 16;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error last_error(int rc) const;
  void close();
  sqlite3* db_ = nullptr;
  std::list<std::pair<std::string, std::shared_ptr<Statement>>> cache_;
};

// A transaction on one connection. Commit explicitly; any other way out rolls back (when the
// connection is still inside a transaction). A failed COMMIT is followed by the same rollback.
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  [[nodiscard]] static Result<Transaction> begin(Connection& connection, Kind kind);

  Transaction(Transaction&& o) noexcept : connection_(o.connection_) { o.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection* c) : connection_(c) {}
  Connection* connection_ = nullptr;
};

}  // namespace tesmar::shell::sqlite
