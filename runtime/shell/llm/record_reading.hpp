// Reading helpers shared by the model records: the array form of a record (its members in
// declared order), enumerations written by name (or as a one-key object holding null), and the
// member readers with the JSON reader's standard messages. Internal to the llm module.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::llm::detail {

namespace json = core::json;

// The members of one record being read, from an object or from an array of its values in
// declared order. Members are read in declared order, so errors come in the order a reader
// meets them: reading a required member that a short array lacks fails with "invalid length
// {n}, expected {name} with {count} elements", a missing member of an object with "missing
// field `{key}`". Optional members that a short array lacks read as absent. Keys a record does
// not declare are ignored.
class Record {
 public:
  // An array longer than the member list fails with "invalid length {n}, expected fewer elements
  // in array"; a value that is neither object nor array with "invalid type: ..., expected {name}".
  [[nodiscard]] static std::expected<Record, json::Error> open(const json::Value& v, std::string_view name,
                                                               std::span<const std::string_view> members);

  // The member, or nullptr when absent.
  const json::Value* find(std::string_view key) const { return object_.find(key); }
  [[nodiscard]] std::expected<const json::Value*, json::Error> required(std::string_view key) const;
  [[nodiscard]] std::expected<std::string, json::Error> string(std::string_view key) const;
  // Absent or null reads as nothing.
  [[nodiscard]] std::expected<std::optional<std::string>, json::Error> optional_string(std::string_view key) const;
  [[nodiscard]] std::expected<std::uint64_t, json::Error> u64(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, json::Error> optional_u64(std::string_view key) const;
  [[nodiscard]] std::expected<std::optional<std::uint16_t>, json::Error> optional_u16(std::string_view key) const;

 private:
  json::Value object_;
  std::string name_;
  std::size_t member_count_ = 0;
  std::optional<std::size_t> array_length_;  // set when read from an array
};

// A name of `names` (in declaration order) given as a string or as {"name": null}; answers its
// index. Other names give the unknown-variant error, other shapes an invalid type naming `name`.
[[nodiscard]] std::expected<std::size_t, json::Error> read_variant(const json::Value& v, std::string_view name,
                                                                   std::span<const std::string_view> names);

}  // namespace tesmar::shell::llm::detail
