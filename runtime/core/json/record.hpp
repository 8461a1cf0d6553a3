// Helpers for reading records strictly from a value tree with the reader's standard messages:
// "missing field `{}`", "duplicate field `{}`", "invalid type: {found}, expected {what}",
// "invalid value: {found}, expected {what}" and "unknown variant `{}`, expected {list}".
// A record's from_json(text) parses with DuplicateKeys::Refuse and then reads the tree with
// these helpers, so text and tree routes accept and refuse the same inputs. Keys a record does
// not know are ignored.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tesmar::core::json {

// How the reader names a found value: `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe(const Value& v);

Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" / "expected `a`".
Error unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants);
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants);

// The members of one object being read as the record named by `expected` ("struct Observation").
class RecordReader {
 public:
  [[nodiscard]] static std::expected<RecordReader, Error> open(const Value& v, std::string_view expected);

  // The member, or nullptr when absent.
  const Value* find(std::string_view key) const { return object_->find(key); }
  [[nodiscard]] std::expected<const Value*, Error> required(std::string_view key) const;

  [[nodiscard]] std::expected<std::string, Error> string(std::string_view key) const;
  // Absent or null reads as nothing.
  [[nodiscard]] std::expected<std::optional<std::string>, Error> optional_string(std::string_view key) const;
  [[nodiscard]] std::expected<std::uint64_t, Error> u64(std::string_view key) const;
  [[nodiscard]] std::expected<std::int64_t, Error> i64(std::string_view key) const;
  [[nodiscard]] std::expected<bool, Error> boolean(std::string_view key) const;
  [[nodiscard]] std::expected<const Array*, Error> array(std::string_view key) const;

 private:
  explicit RecordReader(const Value* object) : object_(object) {}
  const Value* object_;
};

// Conversions of single values, with the standard messages.
[[nodiscard]] std::expected<std::string, Error> read_string(const Value& v);
[[nodiscard]] std::expected<std::uint64_t, Error> read_u64(const Value& v);
[[nodiscard]] std::expected<std::int64_t, Error> read_i64(const Value& v);

}  // namespace tesmar::core::json
