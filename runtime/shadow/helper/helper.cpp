#include "shadow/helper/helper.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tesmar::shadow::helper {
namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decimal floating-point syntax: sign, digits with an optional point (digits on at least
// one side), optional exponent; or inf, infinity, nan in any letter case.
std::optional<double> parse_float_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (ieq(body, "inf") || ieq(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (ieq(body, "nan")) return negative ? -NAN : NAN;
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  const std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view s) { return parse_float_text(s); }

std::string message(const HelperError& e) {
  switch (e.kind) {
    case HelperError::Kind::ReadSource:
      return "failed to read helper source '" + e.name + "': " + e.detail;
    case HelperError::Kind::CompileSource:
      return "failed to compile helper source '" + e.name + "': " + e.detail;
    case HelperError::Kind::DuplicateHelper:
      return "helper '" + e.name + "' is declared more than once";
    case HelperError::Kind::NotRegistered:
      return "helper '" + e.name + "' is not registered";
    case HelperError::Kind::CallFailed:
      return "helper '" + e.name + "' failed: " + e.detail;
    case HelperError::Kind::UnsupportedValue:
      return "helper '" + e.name + "' returned an unsupported value";
    case HelperError::Kind::InvalidFloatLiteral:
      return "helper '" + e.name + "' used an invalid float literal '" + e.detail + "'";
  }
  return {};
}

rhai::Engine build_helper_engine() {
  rhai::Engine engine = rhai::Engine::new_raw();
  namespace pkg = rhai::package;
  engine.register_packages(pkg::kCore | pkg::kLogic | pkg::kBasicArray | pkg::kBasicMap | pkg::kBasicMath |
                           pkg::kMoreString);
  engine.limits().max_modules = 0;
  engine.on_print([](std::string_view) {});
  engine.on_debug([](std::string_view, std::string_view, rhai::Position) {});
  for (const char* symbol :
       {"debug", "eval", "Fn", "call", "curry", "import", "export", "is_def_fn", "is_def_var", "print"}) {
    engine.disable_symbol(symbol);
  }
  return engine;
}

std::expected<rhai::Value, HelperError> value_to_dynamic(const std::string& helper_name, const ScalarValue& v) {
  switch (v.kind) {
    case ScalarValue::Kind::Null:
      return rhai::Value();
    case ScalarValue::Kind::Bool:
      return rhai::Value::boolean(v.boolean);
    case ScalarValue::Kind::Integer:
      return rhai::Value::integer(v.integer);
    case ScalarValue::Kind::Float: {
      auto d = parse_float_text(v.text);
      if (!d) return std::unexpected(HelperError{HelperError::Kind::InvalidFloatLiteral, helper_name, v.text});
      return rhai::Value::floating(*d);
    }
    case ScalarValue::Kind::Text:
    case ScalarValue::Kind::Timestamp:
      return rhai::Value::string(v.text);
  }
  return rhai::Value();
}

std::string float_result_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, ptr);
}

std::expected<ScalarValue, HelperError> HelperRegistry::call(const std::string& name,
                                                             const std::vector<ScalarValue>& args) const {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::unexpected(HelperError{HelperError::Kind::NotRegistered, name, {}});
  std::vector<rhai::Value> converted;
  converted.reserve(args.size());
  for (const auto& a : args) {
    auto v = value_to_dynamic(name, a);
    if (!v) return std::unexpected(std::move(v.error()));
    converted.push_back(std::move(*v));
  }
  const rhai::Engine engine = build_helper_engine();
  auto result = engine.call_fn(*it->second.script, it->second.function, std::move(converted));
  if (!result) return std::unexpected(HelperError{HelperError::Kind::CallFailed, name, rhai::message(result.error())});
  const rhai::Value& out = *result;
  if (out.is_unit()) return ScalarValue::null();
  if (out.is_bool()) return ScalarValue::of_bool(out.as_bool());
  if (out.is_int()) return ScalarValue::of_integer(out.as_int());
  if (out.is_float()) return ScalarValue::of_float(float_result_text(out.as_float()));
  if (out.is_string()) return ScalarValue::of_text(out.str());
  return std::unexpected(HelperError{HelperError::Kind::UnsupportedValue, name, {}});
}

}  // namespace tesmar::shadow::helper
