// ScalarValue: the value of one tuple field everywhere in the shadow evaluator, with its
// externally tagged JSON form ("Null", {"Integer":3}, {"Float":"1.50"}, ...).
//
// Tuple keys and justification keys are compact JSON texts built from this form and
// compared byte by byte, so the writer here decides the evaluator's orders.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::shadow::atomizer {

struct ScalarValue {
  enum class Kind { Null, Bool, Integer, Float, Text, Timestamp };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;  // Float, Text and Timestamp

  static ScalarValue null() { return {}; }
  static ScalarValue of_bool(bool b) {
    ScalarValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
  }
  static ScalarValue of_integer(std::int64_t i) {
    ScalarValue v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
  }
  static ScalarValue of_float(std::string t) {
    ScalarValue v;
    v.kind = Kind::Float;
    v.text = std::move(t);
    return v;
  }
  static ScalarValue of_text(std::string t) {
    ScalarValue v;
    v.kind = Kind::Text;
    v.text = std::move(t);
    return v;
  }
  static ScalarValue of_timestamp(std::string t) {
    ScalarValue v;
    v.kind = Kind::Timestamp;
    v.text = std::move(t);
    return v;
  }

  // Structural: same variant, equal payload (floats compare as text).
  friend bool operator==(const ScalarValue& a, const ScalarValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::Null:
        return true;
      case Kind::Bool:
        return a.boolean == b.boolean;
      case Kind::Integer:
        return a.integer == b.integer;
      default:
        return a.text == b.text;
    }
  }
};

void write_json(std::string& out, const ScalarValue& v);
void write_json(std::string& out, const std::vector<ScalarValue>& values);
std::string to_json(const ScalarValue& v);

struct ReadError {
  std::string text;
};
std::string message(const ReadError& e);

std::expected<ScalarValue, ReadError> scalar_from_json(std::string_view text);
// A JSON array of scalar values (the inverse of a tuple key).
std::expected<std::vector<ScalarValue>, ReadError> scalars_from_json(std::string_view text);

struct AtomizerError {
  enum class Kind { ReadFile, ParseObservation, ParseAtom, Other };
  Kind kind = Kind::Other;
  std::string path;
  std::uint64_t line = 0;
  std::string detail;
};
std::string message(const AtomizerError& e);

}  // namespace tesmar::shadow::atomizer
