// Rhai helpers of the shadow evaluator: the registry of callable helpers, the fixed
// engine configuration every call runs under, and the conversion of rule values.
//
// A rule calls a helper by its full dotted name (helper.text.lower); each call builds a
// fresh engine, so calls share nothing mutable but the compiled script.
#pragma once
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "rhai/engine/engine.hpp"
#include "shadow/atomizer/scalar_value.hpp"

namespace tesmar::shadow::helper {

using atomizer::ScalarValue;

struct HelperError {
  enum class Kind {
    ReadSource,
    CompileSource,
    DuplicateHelper,
    NotRegistered,
    CallFailed,
    UnsupportedValue,
    InvalidFloatLiteral
  };
  Kind kind = Kind::NotRegistered;
  std::string name;    // helper name, or file path / source name for the first two kinds
  std::string detail;  // inner error text or literal text
};
std::string message(const HelperError& e);

struct HelperEntry {
  std::string function;
  std::shared_ptr<const rhai::Ast> script;
};

rhai::Engine build_helper_engine();

// Rule values into script values; a Float whose text is no decimal number fails.
std::expected<rhai::Value, HelperError> value_to_dynamic(const std::string& helper_name, const ScalarValue& v);

// The shortest round-tripping decimal text without exponent (1.0 -> "1", -0.0 -> "-0").
std::string float_result_text(double d);

// Parses a decimal float text (sign, digits, point, exponent; inf, infinity, nan).
std::optional<double> parse_decimal_float(std::string_view s);

class HelperRegistry {
 public:
  void insert(std::string name, HelperEntry entry) { entries_.insert_or_assign(std::move(name), std::move(entry)); }
  bool contains(const std::string& name) const { return entries_.contains(name); }
  std::expected<ScalarValue, HelperError> call(const std::string& name, const std::vector<ScalarValue>& args) const;

 private:
  std::map<std::string, HelperEntry, std::less<>> entries_;
};

}  // namespace tesmar::shadow::helper
