// The JSON value tree shared by the whole runtime, and the error type of the JSON reader.
// Numbers keep their kind: negative integers (i64), non-negative integers (u64) and floats (f64)
// stay apart, so a reader can tell 1 from 1.0 and 2^63 from a float. Objects list their keys in
// ascending byte order, each key once. The strict reader lives in reader.hpp, the writers in
// writer.hpp, the helpers for reading records with the reader's standard messages in record.hpp.
// Everything here is exception-free and does no I/O (also built into the WebAssembly guest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::core::json {

class Value;
using Array = std::vector<Value>;
// Byte order of the keys' UTF-8 form (std::string compares as unsigned bytes).
using Object = std::map<std::string, Value, std::less<>>;

// Int holds negative integers only; every non-negative integer is a UInt, whichever constructor
// built it, so equal numbers always have equal kinds.
enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(from_signed(i)) {}
  Value(long i) : v_(from_signed(i)) {}
  Value(long long i) : v_(from_signed(i)) {}
  Value(unsigned i) : v_(std::uint64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // Copying, comparing and destroying walk the tree with explicit stacks, so a tree of any depth
  // (a script can build one) never exhausts the native stack.
  Value(const Value& other);
  // Out of line: inlining the variant's move into callers trips false may-be-uninitialized warnings.
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Unchecked accessors: call only after checking the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }
  double as_float() const { return std::get<double>(v_); }

  // Checked numeric views: the integer when this is an integer that fits, else nothing.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // Any number as a double (integers converted to the nearest double); nothing for non-numbers.
  std::optional<double> as_f64() const;

  // Member of an object, or nullptr when this is not an object or lacks the key.
  const Value* find(std::string_view key) const;

  // Numbers compare by kind and value (floats by IEEE comparison); objects entry by entry.
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;
  template <class I>
  static Storage from_signed(I i) {
    if (i < 0) return Storage(std::in_place_index<2>, static_cast<std::int64_t>(i));
    return Storage(std::in_place_index<3>, static_cast<std::uint64_t>(i));
  }
  Storage v_;
};

// A reading failure. Errors found in text carry the 1-based line and the column (bytes into the
// line) where the reader stopped; errors found while reading a record from a value tree carry none.
struct Error {
  std::string text;  // the reader's message, e.g. "missing field `kind`"
  std::size_t line = 0;
  std::size_t column = 0;
};

// "{text}" or "{text} at line {line} column {column}".
std::string message(const Error& e);

}  // namespace tesmar::core::json
