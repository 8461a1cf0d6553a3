// Standard library: language core, arithmetic, iterators, function pointers, logic.
#include <charconv>
#include <cmath>

#include "rhai/eval/interpreter.hpp"
#include "rhai/stdlib/register.hpp"

namespace tesmar::rhai {

const FnTable& standard_library() {
  // Built once; read-only afterwards and shared by every engine.
  static const FnTable* table = [] {
    auto* t = new FnTable();
    stdlib::register_core(*t);
    stdlib::register_strings(*t);
    stdlib::register_arrays(*t);
    stdlib::register_maps(*t);
    stdlib::register_math(*t);
    return t;
  }();
  return *table;
}

namespace stdlib {

namespace {

Value fn_of(const Value& v) {
  if (v.is_string()) return Value::fn_ptr(v.str());
  return v;
}

std::size_t fn_arity_hint(CallContext& ctx, const Value& fp, std::size_t base) {
  const auto& d = fp.fn();
  const ScriptData& sd = ctx.interpreter()->script();
  if (sd.find_fn(d.name, d.curry.size() + base)) return base;
  if (sd.find_fn(d.name, d.curry.size() + base + 1)) return base + 1;
  return base;
}

std::string radix_text(std::int64_t v, int radix) {
  auto u = static_cast<std::uint64_t>(v);
  if (u == 0) return "0";
  std::string s;
  while (u) {
    s += "0123456789abcdef"[u % static_cast<unsigned>(radix)];
    u /= static_cast<unsigned>(radix);
  }
  return std::string(s.rbegin(), s.rend());
}

}  // namespace

bool call_callback(CallContext& ctx, const Value& fpv, const Value& item, std::int64_t index, Value& out) {
  Value fp = fn_of(fpv);
  if (!fp.is_fn_ptr())
    return ctx.fail(ErrorKind::MismatchDataType,
                    "Data type incorrect: " + std::string(fpv.type_name()) + " (expecting Fn)");
  Value args[2] = {item, Value::integer(index)};
  std::size_t n = fn_arity_hint(ctx, fp, 1);
  return ctx.call_fn_ptr(fp, std::span<Value>(args, n), out);
}

bool call_callback2(CallContext& ctx, const Value& fpv, const Value& x, const Value& y, Value& out) {
  Value fp = fn_of(fpv);
  if (!fp.is_fn_ptr())
    return ctx.fail(ErrorKind::MismatchDataType,
                    "Data type incorrect: " + std::string(fpv.type_name()) + " (expecting Fn)");
  Value args[2] = {x, y};
  return ctx.call_fn_ptr(fp, std::span<Value>(args, 2), out);
}

bool truthy(CallContext& ctx, const Value& v, bool& out) {
  if (!v.is_bool()) {
    return ctx.fail(ErrorKind::MismatchDataType,
                    "Data type incorrect: " + std::string(v.type_name()) + " (expecting bool)");
  }
  out = v.as_bool();
  return true;
}

void register_core(FnTable& t) {
  using namespace package;
  Registrar core{t, kLanguageCore};
  core.fn(
      "to_string", {X}, RHAI_FN {
        (void)ctx;
        out = Value::string(to_display(*a[0]));
        return true;
      });
  core.fn(
      "to_debug", {X}, RHAI_FN {
        (void)ctx;
        out = Value::string(to_debug(*a[0]));
        return true;
      });

  Registrar ar{t, kArithmetic};
  ar.fn(
      "abs", {I}, RHAI_FN {
        if (a[0]->as_int() == INT64_MIN)
          return ctx.fail(ErrorKind::Arithmetic, "Negation overflow: -" + std::to_string(a[0]->as_int()));
        out = Value::integer(std::llabs(a[0]->as_int()));
        return true;
      });
  ar.fn(
      "abs", {F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fabs(a[0]->as_float()));
        return true;
      });
  ar.fn(
      "sign", {I}, RHAI_FN {
        (void)ctx;
        auto v = a[0]->as_int();
        out = Value::integer(v > 0 ? 1 : v < 0 ? -1 : 0);
        return true;
      });
  ar.fn(
      "sign", {F}, RHAI_FN {
        (void)ctx;
        auto v = a[0]->as_float();
        out = Value::integer(v > 0 ? 1 : v < 0 ? -1 : 0);
        return true;
      });
  ar.fn(
      "is_zero", {I}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->as_int() == 0);
        return true;
      });
  ar.fn(
      "is_zero", {F}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->as_float() == 0);
        return true;
      });
  ar.fn(
      "is_odd", {I}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->as_int() % 2 != 0);
        return true;
      });
  ar.fn(
      "is_even", {I}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->as_int() % 2 == 0);
        return true;
      });
  ar.fn(
      "min", {I, I}, RHAI_FN {
        (void)ctx;
        out = Value::integer(std::min(a[0]->as_int(), a[1]->as_int()));
        return true;
      });
  ar.fn(
      "max", {I, I}, RHAI_FN {
        (void)ctx;
        out = Value::integer(std::max(a[0]->as_int(), a[1]->as_int()));
        return true;
      });
  ar.fn(
      "min", {F, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmin(a[0]->as_float(), a[1]->as_float()));
        return true;
      });
  ar.fn(
      "max", {F, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmax(a[0]->as_float(), a[1]->as_float()));
        return true;
      });
  ar.fn(
      "min", {I, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmin(static_cast<double>(a[0]->as_int()), a[1]->as_float()));
        return true;
      });
  ar.fn(
      "max", {I, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmax(static_cast<double>(a[0]->as_int()), a[1]->as_float()));
        return true;
      });
  ar.fn(
      "min", {F, I}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmin(a[0]->as_float(), static_cast<double>(a[1]->as_int())));
        return true;
      });
  ar.fn(
      "max", {F, I}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::fmax(a[0]->as_float(), static_cast<double>(a[1]->as_int())));
        return true;
      });
  ar.fn(
      "to_float", {I}, RHAI_FN {
        (void)ctx;
        out = Value::floating(static_cast<double>(a[0]->as_int()));
        return true;
      });
  ar.fn(
      "to_float", {F}, RHAI_FN {
        (void)ctx;
        out = *a[0];
        return true;
      });
  ar.fn(
      "to_int", {I}, RHAI_FN {
        (void)ctx;
        out = *a[0];
        return true;
      });
  ar.fn(
      "to_int", {F}, RHAI_FN {
        double f = std::trunc(a[0]->as_float());
        if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0))
          return ctx.fail(ErrorKind::Arithmetic, "Integer overflow: to_int(" + float_text(a[0]->as_float()) + ")");
        out = Value::integer(static_cast<std::int64_t>(f));
        return true;
      });
  ar.fn(
      "to_int", {C}, RHAI_FN {
        (void)ctx;
        out = Value::integer(static_cast<std::int64_t>(a[0]->as_char()));
        return true;
      });
  ar.fn(
      "to_char", {I}, RHAI_FN {
        auto v = a[0]->as_int();
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
          return ctx.fail(ErrorKind::Arithmetic, "Invalid character code: " + std::to_string(v));
        out = Value::character(static_cast<char32_t>(v));
        return true;
      });
  ar.fn(
      "to_hex", {I}, RHAI_FN {
        (void)ctx;
        out = Value::string(radix_text(a[0]->as_int(), 16));
        return true;
      });
  ar.fn(
      "to_octal", {I}, RHAI_FN {
        (void)ctx;
        out = Value::string(radix_text(a[0]->as_int(), 8));
        return true;
      });
  ar.fn(
      "to_binary", {I}, RHAI_FN {
        (void)ctx;
        out = Value::string(radix_text(a[0]->as_int(), 2));
        return true;
      });

  Registrar it{t, kBasicIterator};
  it.fn(
      "range", {I, I}, RHAI_FN {
        (void)ctx;
        out = Value::range(a[0]->as_int(), a[1]->as_int(), false);
        return true;
      });
  it.fn(
      "range", {I, I, I}, RHAI_FN {
        if (a[2]->as_int() == 0) return ctx.fail(ErrorKind::Arithmetic, "Range step cannot be zero");
        out = Value::range(a[0]->as_int(), a[1]->as_int(), false, a[2]->as_int());
        return true;
      });
  it.fn(
      "range", {R, I}, RHAI_FN {
        if (a[1]->as_int() == 0) return ctx.fail(ErrorKind::Arithmetic, "Range step cannot be zero");
        const auto& r = a[0]->range();
        out = Value::range(r.start, r.end, r.inclusive, a[1]->as_int());
        return true;
      });
  it.fn(
      "get$start", {R}, RHAI_FN {
        (void)ctx;
        out = Value::integer(a[0]->range().start);
        return true;
      });
  it.fn(
      "get$end", {R}, RHAI_FN {
        (void)ctx;
        out = Value::integer(a[0]->range().end);
        return true;
      });
  it.fn(
      "start", {R}, RHAI_FN {
        (void)ctx;
        out = Value::integer(a[0]->range().start);
        return true;
      });
  it.fn(
      "end", {R}, RHAI_FN {
        (void)ctx;
        out = Value::integer(a[0]->range().end);
        return true;
      });
  it.fn(
      "is_inclusive", {R}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->range().inclusive);
        return true;
      });
  it.fn(
      "contains", {R, I}, RHAI_FN {
        (void)ctx;
        const auto& r = a[0]->range();
        auto x = a[1]->as_int();
        out = Value::boolean(x >= r.start && (r.inclusive ? x <= r.end : x < r.end));
        return true;
      });
  it.fn(
      "len", {R}, RHAI_FN {
        (void)ctx;
        const auto& r = a[0]->range();
        __int128 n = static_cast<__int128>(r.end) + (r.inclusive ? 1 : 0) - r.start;
        if (n > INT64_MAX) n = INT64_MAX;
        out = Value::integer(n < 0 ? 0 : static_cast<std::int64_t>(n));
        return true;
      });

  Registrar fp{t, kBasicFn};
  fp.fn(
      "name", {P}, RHAI_FN {
        (void)ctx;
        out = Value::string(a[0]->fn().name);
        return true;
      });
  fp.fn(
      "get$name", {P}, RHAI_FN {
        (void)ctx;
        out = Value::string(a[0]->fn().name);
        return true;
      });
  fp.fn(
      "is_anonymous", {P}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->fn().name.rfind("anon$", 0) == 0);
        return true;
      });
  fp.fn(
      "get$is_anonymous", {P}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(a[0]->fn().name.rfind("anon$", 0) == 0);
        return true;
      });

  Registrar lg{t, kLogic};
  // Comparison operators are built into the evaluator; these are their function forms.
  lg.fn(
      "min", {S, S}, RHAI_FN {
        (void)ctx;
        out = a[0]->str() <= a[1]->str() ? *a[0] : *a[1];
        return true;
      });
  lg.fn(
      "max", {S, S}, RHAI_FN {
        (void)ctx;
        out = a[0]->str() >= a[1]->str() ? *a[0] : *a[1];
        return true;
      });
  lg.fn(
      "min", {C, C}, RHAI_FN {
        (void)ctx;
        out = a[0]->as_char() <= a[1]->as_char() ? *a[0] : *a[1];
        return true;
      });
  lg.fn(
      "max", {C, C}, RHAI_FN {
        (void)ctx;
        out = a[0]->as_char() >= a[1]->as_char() ? *a[0] : *a[1];
        return true;
      });
}

}  // namespace stdlib
}  // namespace tesmar::rhai
