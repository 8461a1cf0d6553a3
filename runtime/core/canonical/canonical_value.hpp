// Canonical values: the JSON-like values that observations, atoms, helper calls and digests
// exchange, each with exactly one JSON text (its canonical text: compact, object keys in byte
// order, the canonical float text, minimal escapes). Content digests of values are
// "sha256:" + hex over that text. Also the core error type of the canonical records, and
// canonicalize_json_value, the strict conversion of a JSON value tree (no u64 above i64, no
// non-finite floats). Used by mappers, helpers, the evaluator, the store and replay.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::core::canonical {

// Errors of the canonical records; the shell wraps them in its mapper error type.
struct CanonicalError {
  enum class Kind {
    UnsupportedAtomValue,  // "unsupported atom value type '{detail}'"
    ExportSerialization,   // "canonical mapper export could not be serialized: {detail}"
  };
  Kind kind;
  std::string detail;
};
std::string message(const CanonicalError& e);

// The failure text when a script value fits none of the alternatives (a character, a function
// pointer, ...); the script-value conversion reports it.
inline constexpr std::string_view kNoCanonicalVariantMessage =
    "data did not match any variant of untagged enum CanonicalValue";

class CanonicalValue {
 public:
  // The alternatives in reader order: reading tries them in this order.
  enum class Kind { Null, Bool, Integer, Float, String, Array, Object };
  using Array = std::vector<CanonicalValue>;
  // Keys in ascending byte order, each once.
  using Object = std::map<std::string, CanonicalValue, std::less<>>;

  CanonicalValue() = default;
  CanonicalValue(std::nullptr_t) {}
  CanonicalValue(bool b) : v_(b) {}
  CanonicalValue(int i) : v_(std::int64_t{i}) {}
  CanonicalValue(long i) : v_(static_cast<std::int64_t>(i)) {}
  CanonicalValue(long long i) : v_(static_cast<std::int64_t>(i)) {}
  CanonicalValue(double d) : v_(d) {}
  CanonicalValue(std::string s) : v_(std::move(s)) {}
  CanonicalValue(std::string_view s) : v_(std::string(s)) {}
  CanonicalValue(const char* s) : v_(std::string(s)) {}
  CanonicalValue(Array a) : v_(std::move(a)) {}
  CanonicalValue(Object o) : v_(std::move(o)) {}

  // Deep copy, comparison, destruction and conversions use explicit stacks: a script can build
  // values of any depth, and none of these may exhaust the native stack.
  CanonicalValue(const CanonicalValue& other);
  // Out of line: inlining the variant's move into callers trips false may-be-uninitialized warnings.
  CanonicalValue(CanonicalValue&& other) noexcept;
  CanonicalValue& operator=(const CanonicalValue& other);
  CanonicalValue& operator=(CanonicalValue&& other) noexcept;
  ~CanonicalValue();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  // Unchecked accessors: call only after checking the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Same alternative and equal contents; floats by IEEE comparison (NaN unequal to itself,
  // 0.0 equal to -0.0); an Integer never equals a Float.
  friend bool operator==(const CanonicalValue& a, const CanonicalValue& b);

  void write_json(json::Writer& w) const;
  // Compact is the canonical text.
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;

  // Reads text in reader order; a key given twice keeps the later value.
  [[nodiscard]] static std::expected<CanonicalValue, json::Error> from_json(std::string_view text);
  // Reader order on a value tree: integers beyond i64 become the nearest double. Never fails.
  static CanonicalValue from_json_value(const json::Value& v);

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object>;
  Storage v_;
};

std::string canonical_text(const CanonicalValue& v);
// "sha256:" + hex SHA-256 of the canonical text.
std::string canonical_digest(const CanonicalValue& v);

// Strict conversion: u64 above i64 fails with "u64 larger than i64", a non-finite float with
// "non-finite float", both as CanonicalError::UnsupportedAtomValue. Never turns an integer
// into a float.
[[nodiscard]] std::expected<CanonicalValue, CanonicalError> canonicalize_json_value(const json::Value& v);

}  // namespace tesmar::core::canonical
