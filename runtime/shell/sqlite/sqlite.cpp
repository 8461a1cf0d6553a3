#include "shell/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace tesmar::shell::sqlite {

std::string message(const Error& e) {
  if (e.kind == Error::Kind::Conversion) {
    return "conversion failure of column " + std::to_string(e.column) + " (type " + e.column_type + "): " + e.text;
  }
  return e.text;
}

Error conversion_error(int column, std::string_view column_type, std::string cause) {
  Error e;
  e.kind = Error::Kind::Conversion;
  e.column = column;
  e.column_type = std::string(column_type);
  e.text = std::move(cause);
  return e;
}

namespace {

Error error_from(sqlite3* db, int rc) {
  Error e;
  e.code = rc & 0xff;
  e.extended_code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  e.text = text != nullptr ? text : "unknown SQLite error";
  return e;
}

std::string_view type_word(ColumnType t) {
  switch (t) {
    case ColumnType::Integer:
      return "integer";
    case ColumnType::Float:
      return "real";
    case ColumnType::Text:
      return "text";
    case ColumnType::Blob:
      return "blob";
    case ColumnType::Null:
      return "null";
  }
  return "null";
}

}  // namespace

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Error Statement::last_error(int rc) const { return error_from(db_, rc); }

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::byte> value) {
  int rc = sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
  return bind_blob(index, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

Result<void> Statement::bind_text_ref(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_blob_ref(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = last_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

bool Statement::column_is_null(int index) const { return column_type(index) == ColumnType::Null; }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string Statement::column_blob(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (p == nullptr) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (column_is_null(index)) return std::nullopt;
  return column_text(index);
}

Result<std::int64_t> Statement::get_int64(int index) const {
  ColumnType t = column_type(index);
  if (t != ColumnType::Integer) {
    return std::unexpected(conversion_error(index, type_word(t), "expected an integer value"));
  }
  return column_int64(index);
}

Result<std::optional<std::int64_t>> Statement::get_optional_int64(int index) const {
  if (column_is_null(index)) return std::optional<std::int64_t>{};
  auto v = get_int64(index);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

Result<std::string> Statement::get_text(int index) const {
  ColumnType t = column_type(index);
  if (t != ColumnType::Text) {
    return std::unexpected(conversion_error(index, type_word(t), "expected a text value"));
  }
  return column_text(index);
}

Result<std::optional<std::string>> Statement::get_optional_text(int index) const {
  if (column_is_null(index)) return std::optional<std::string>{};
  auto v = get_text(index);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>{std::move(*v)};
}

// ---- Connection ------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  if (path.find('\0') != std::string::npos) {
    Error e;
    e.code = SQLITE_MISUSE;
    e.extended_code = SQLITE_MISUSE;
    e.text = "path contains a NUL byte";
    return std::unexpected(std::move(e));
  }
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = error_from(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  cache_.clear();
  if (db_ != nullptr) {
    // close_v2 defers the close until any statement still held elsewhere is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Error Connection::last_error(int rc) const { return error_from(db_, rc); }

Result<void> Connection::set_busy_timeout_ms(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e;
    e.code = rc & 0xff;
    e.extended_code = sqlite3_extended_errcode(db_);
    e.text = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error e = last_error(rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  return Statement(db_, stmt);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      auto& stmt = cache_.front().second;
      stmt->reset();
      return CachedStatement(stmt);
    }
  }
  auto prepared = prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  auto stmt = std::make_shared<Statement>(std::move(*prepared));
  cache_.emplace_front(std::string(sql), stmt);
  if (cache_.size() > kCacheCapacity) cache_.pop_back();
  return CachedStatement(stmt);
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  auto r = connection.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(r.error());
  return Transaction(&connection);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (connection_ == nullptr) return {};
  auto r = connection_->exec("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  if (connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace tesmar::shell::sqlite
