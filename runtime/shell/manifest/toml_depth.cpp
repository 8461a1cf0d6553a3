#include "shell/manifest/toml_depth.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tesmar::shell::manifest::toml_read {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : t_(text) {}

  Status run() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') {
        advance();
        // A newline ends a key-value pair or header, except inside an array.
        if (open_.empty()) start_line();
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        advance();
        continue;
      }
      if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') advance();
        continue;
      }
      Status step = expect_ == Expect::Key ? key_token(c) : expect_ == Expect::Value ? value_token(c) : after_value(c);
      if (!step) return step;
    }
    return {};
  }

 private:
  enum class Expect : std::uint8_t { Key, Value, AfterValue };
  enum class Open : std::uint8_t { Array, InlineTable };
  struct Frame {
    Open kind;
    std::size_t depth;  // levels from the document's root to this container (a top-level key's value: 1)
  };

  void advance() {
    if (t_[i_] == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(t_[i_]) & 0xC0) != 0x80) {
      ++column_;
    }
    ++i_;
  }

  void start_line() {
    expect_ = Expect::Key;
    parts_ = 0;
    header_ = Header::None;
  }

  ReadError error(std::string text) const { return ReadError{std::move(text), {}, mark_line_, mark_column_}; }

  Status count_part() {
    if (parts_ == 0) {
      mark_line_ = line_;
      mark_column_ = column_;
    }
    if (++parts_ > kMaxKeyParts) {
      return std::unexpected(
          error("dotted key or table header has more than " + std::to_string(kMaxKeyParts) + " parts"));
    }
    return {};
  }

  Status check_depth(std::size_t depth) {
    if (depth <= kMaxNestingDepth) return {};
    mark_line_ = line_;
    mark_column_ = column_;
    return std::unexpected(
        error("tables, arrays and inline tables nest more than " + std::to_string(kMaxNestingDepth) + " levels deep"));
  }

  std::size_t base_depth() const { return open_.empty() ? table_depth_ : open_.back().depth; }

  // Skips a string of any of the four kinds, starting at its opening quote.
  void skip_string() {
    const char q = t_[i_];
    const bool multi = t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''");
    for (int k = 0; k < (multi ? 3 : 1); ++k) advance();
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (!multi && c == '\n') return;  // unterminated: the library says so
      if (c == '\\' && q == '"') {
        advance();
        if (i_ < t_.size()) advance();
        continue;
      }
      if (c == q && (!multi || t_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''"))) {
        for (int k = 0; k < (multi ? 3 : 1); ++k) advance();
        // A closing delimiter may carry up to two more quotes of the content.
        while (multi && i_ < t_.size() && t_[i_] == q) advance();
        return;
      }
      advance();
    }
  }

  Status key_token(char c) {
    if (c == '[' && open_.empty() && parts_ == 0 && header_ == Header::None) {
      mark_line_ = line_;
      mark_column_ = column_;
      advance();
      header_ = Header::Table;
      if (i_ < t_.size() && t_[i_] == '[') {
        advance();
        header_ = Header::ArrayOfTables;
      }
      return {};
    }
    if (c == ']' && header_ != Header::None) {
      // The header's table sits one level deeper per part, and an array of tables adds the array.
      const std::size_t depth = parts_ + (header_ == Header::ArrayOfTables ? 1 : 0);
      if (auto ok = check_depth(depth); !ok) return ok;
      table_depth_ = depth;
      while (i_ < t_.size() && t_[i_] == ']') advance();
      header_ = Header::None;
      parts_ = 0;
      expect_ = Expect::AfterValue;
      return {};
    }
    if (c == '"' || c == '\'') {
      if (auto ok = count_part(); !ok) return ok;
      skip_string();
      return {};
    }
    if (is_bare_key_char(c)) {
      if (auto ok = count_part(); !ok) return ok;
      while (i_ < t_.size() && is_bare_key_char(t_[i_])) advance();
      return {};
    }
    if (c == '=' && header_ == Header::None) {
      // A key of n parts opens n - 1 tables; a container given as its value is the n-th level.
      if (parts_ > 0) {
        if (auto ok = check_depth(base_depth() + parts_ - 1); !ok) return ok;
      }
      value_depth_ = base_depth() + parts_;
      parts_ = 0;
      expect_ = Expect::Value;
      advance();
      return {};
    }
    if (c == '}' && !open_.empty() && open_.back().kind == Open::InlineTable) {
      close();
      return {};
    }
    advance();  // a dot between parts, or text the library will refuse
    return {};
  }

  Status value_token(char c) {
    if (c == '[' || c == '{') {
      const std::size_t depth = value_depth_;
      if (auto ok = check_depth(depth); !ok) return ok;
      open_.push_back(Frame{c == '[' ? Open::Array : Open::InlineTable, depth});
      advance();
      value_depth_ = depth + 1;
      if (c == '{') {
        expect_ = Expect::Key;
        parts_ = 0;
      }
      return {};
    }
    if (c == ']' && !open_.empty() && open_.back().kind == Open::Array) {
      close();
      return {};
    }
    if (c == '"' || c == '\'') {
      skip_string();
      expect_ = Expect::AfterValue;
      return {};
    }
    // A number, boolean or date: up to the next delimiter.
    while (i_ < t_.size()) {
      const char d = t_[i_];
      if (d == ',' || d == ']' || d == '}' || d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '#') break;
      advance();
    }
    expect_ = Expect::AfterValue;
    return {};
  }

  Status after_value(char c) {
    if (c == ',' && !open_.empty()) {
      advance();
      if (open_.back().kind == Open::Array) {
        expect_ = Expect::Value;
        value_depth_ = open_.back().depth + 1;
      } else {
        expect_ = Expect::Key;
        parts_ = 0;
      }
      return {};
    }
    if ((c == ']' && !open_.empty() && open_.back().kind == Open::Array) ||
        (c == '}' && !open_.empty() && open_.back().kind == Open::InlineTable)) {
      close();
      return {};
    }
    if (c == '"' || c == '\'') {
      skip_string();
      return {};
    }
    advance();  // the rest of a date and time, or text the library will refuse
    return {};
  }

  void close() {
    advance();
    open_.pop_back();
    expect_ = Expect::AfterValue;
    if (!open_.empty()) value_depth_ = open_.back().depth + 1;
  }

  enum class Header : std::uint8_t { None, Table, ArrayOfTables };

  std::string_view t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  std::uint32_t mark_line_ = 1;
  std::uint32_t mark_column_ = 1;
  Expect expect_ = Expect::Key;
  Header header_ = Header::None;
  std::size_t parts_ = 0;
  std::size_t table_depth_ = 0;
  std::size_t value_depth_ = 0;  // the level of a container opened at the current value
  std::vector<Frame> open_;
};

}  // namespace

Status check_toml_depth(std::string_view text) { return DepthScan(text).run(); }

}  // namespace tesmar::shell::manifest::toml_read
