#include "shell/mapper/sandbox_engine.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/time/timestamp.hpp"
#include "shell/mapper/json_values.hpp"

namespace tesmar::shell::mapper {

namespace {

using rhai::EvalError;
using rhai::ParamSpec;
using rhai::Type;
using rhai::Value;
using Args = std::span<Value* const>;
using Result = std::expected<Value, EvalError>;

constexpr const char* kDisabledSymbols[] = {"debug",  "eval",   "Fn",        "call",       "curry",
                                            "import", "export", "is_def_fn", "is_def_var", "print"};

std::expected<std::int64_t, EvalError> parse_time(const Value& text) {
  auto ms = core::time::parse_time_millis(text.str());
  if (!ms) return std::unexpected(time_parse_error(ms.error().text));
  return *ms;
}

std::expected<core::time::LocalDate, EvalError> local_date(const Value& text, std::int64_t offset_minutes) {
  auto ms = parse_time(text);
  if (!ms) return std::unexpected(std::move(ms.error()));
  auto date = core::time::local_date_parts(*ms, offset_minutes);
  if (!date) return std::unexpected(time_parse_error(date.error().text));
  return *date;
}

// Zero-padded to `width` digits, a minus sign counting towards the width ("-001").
std::string padded(std::int64_t n, std::size_t width) {
  std::string digits = std::to_string(n < 0 ? -(n + 1) + std::uint64_t{1} : static_cast<std::uint64_t>(n));
  std::size_t sign = n < 0 ? 1 : 0;
  std::string out = n < 0 ? "-" : "";
  if (digits.size() + sign < width) out.append(width - digits.size() - sign, '0');
  return out + digits;
}

void register_time_functions(rhai::Engine& e) {
  const auto str = ParamSpec::of(Type::String);
  const auto int_ = ParamSpec::of(Type::Int);

  e.register_fn("time_unix_ms", {str}, [](rhai::CallContext&, Args a) -> Result {
    auto ms = parse_time(*a[0]);
    if (!ms) return std::unexpected(std::move(ms.error()));
    return Value::integer(*ms);
  });
  e.register_fn("time_diff_ms", {str, str}, [](rhai::CallContext&, Args a) -> Result {
    auto x = parse_time(*a[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    auto y = parse_time(*a[1]);
    if (!y) return std::unexpected(std::move(y.error()));
    std::int64_t d;
    if (__builtin_sub_overflow(*x, *y, &d))
      return std::unexpected(time_parse_error("time_diff_ms overflowed i64 milliseconds"));
    return Value::integer(d);
  });
  e.register_fn("time_add_ms", {str, int_}, [](rhai::CallContext&, Args a) -> Result {
    auto x = parse_time(*a[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    std::int64_t sum;
    if (__builtin_add_overflow(*x, a[1]->as_int(), &sum)) {
      return std::unexpected(time_parse_error("time_add_ms overflowed i64 milliseconds"));
    }
    return Value::string(core::time::format_time_millis_utc(sum));
  });
  e.register_fn("time_format_utc", {str}, [](rhai::CallContext&, Args a) -> Result {
    auto x = parse_time(*a[0]);
    if (!x) return std::unexpected(std::move(x.error()));
    return Value::string(core::time::format_time_millis_utc(*x));
  });
  e.register_fn("time_within_ms", {str, str, int_}, [](rhai::CallContext&, Args a) -> Result {
    const std::int64_t window = a[2]->as_int();
    if (window < 0) return std::unexpected(time_parse_error("time_within_ms window must be non-negative"));
    auto earlier = parse_time(*a[0]);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    auto later = parse_time(*a[1]);
    if (!later) return std::unexpected(std::move(later.error()));
    if (*later < *earlier) return Value::boolean(false);
    std::int64_t d;
    if (__builtin_sub_overflow(*later, *earlier, &d)) {
      return std::unexpected(time_parse_error("time_within_ms overflowed i64 milliseconds"));
    }
    return Value::boolean(d <= window);
  });
  e.register_fn("time_local_date", {str, int_}, [](rhai::CallContext&, Args a) -> Result {
    auto date = local_date(*a[0], a[1]->as_int());
    if (!date) return std::unexpected(std::move(date.error()));
    return Value::string(padded(date->year, 4) + "-" + padded(date->month, 2) + "-" + padded(date->day, 2));
  });
  e.register_fn("time_local_weekday", {str, int_}, [](rhai::CallContext&, Args a) -> Result {
    auto date = local_date(*a[0], a[1]->as_int());
    if (!date) return std::unexpected(std::move(date.error()));
    return Value::integer(date->weekday);
  });
}

Result make_atom(rhai::CallContext& ctx, Args a, bool keyed) {
  // The context check comes first; the reference itself is not stored in the atom.
  if (auto ref = ensure_mapper_invocation_context(ctx.tag()); !ref) return std::unexpected(std::move(ref.error()));
  std::optional<std::string> key;
  if (keyed) key = a[2]->str();
  return Value::custom(new RuntimeAtom(a[0]->str(), std::move(key), a[1]->map()));
}

}  // namespace

rhai::Engine build_rhai_sandbox_engine(const MapperResourceLimits& limits,
                                       std::optional<std::chrono::steady_clock::time_point> started_at,
                                       bool omit_atoms) {
  namespace package = rhai::package;
  rhai::Engine e = rhai::Engine::new_raw();
  e.register_packages(package::kCore);
  e.register_packages(package::kLogic);
  e.register_packages(package::kBasicArray);
  e.register_packages(package::kBasicMap);
  e.register_packages(package::kBasicMath);
  e.register_packages(package::kMoreString);

  rhai::Limits& l = e.limits();
  l.max_modules = 0;
  l.max_operations = limits.max_operations;
  l.max_string_size = static_cast<std::size_t>(limits.max_string_size);
  l.max_array_size = static_cast<std::size_t>(limits.max_array_size);
  l.max_expr_depth = static_cast<std::size_t>(limits.max_expr_depth);
  l.max_function_expr_depth = static_cast<std::size_t>(limits.max_expr_depth);

  e.on_print([](std::string_view) {});
  e.on_debug([](std::string_view, std::string_view, rhai::Position) {});
  for (const char* symbol : kDisabledSymbols) e.disable_symbol(symbol);

  if (started_at) {
    const auto start = *started_at;
    const auto timeout = limits.timeout;
    e.on_progress([start, timeout](std::uint64_t) -> std::optional<Value> {
      if (std::chrono::steady_clock::now() - start > timeout) return Value::string(std::string(kTimeoutToken));
      return std::nullopt;
    });
  }

  const auto str = ParamSpec::of(Type::String);
  auto shared = std::make_shared<const MapperResourceLimits>(limits);
  e.register_fn("parse_json", {str}, [shared](rhai::CallContext&, Args a) -> Result {
    return parse_json_dynamic(a[0]->str(), *shared, false);
  });
  e.register_fn("parse_json_opt", {str}, [shared](rhai::CallContext&, Args a) -> Result {
    return parse_json_dynamic(a[0]->str(), *shared, true);
  });
  register_time_functions(e);
  if (!omit_atoms) {
    const auto map = ParamSpec::of(Type::Map);
    e.register_fn("atom", {str, map}, [](rhai::CallContext& ctx, Args a) { return make_atom(ctx, a, false); });
    e.register_fn("atom", {str, map, str}, [](rhai::CallContext& ctx, Args a) { return make_atom(ctx, a, true); });
  }
  return e;
}

}  // namespace tesmar::shell::mapper
