// Typed registration of host functions: the parameter types come from the C++ signature.
//
//   register_typed(engine, "time_add_ms",
//       [](CallContext& ctx, const std::string& ts, std::int64_t delta) -> std::expected<Value, EvalError> {...});
//
// Supported parameter types: std::int64_t, double, bool, char32_t, std::string, Array,
// Map, Value (any type), and `const T&` for a custom type T derived from CustomObj.
// The function may return Value or std::expected<Value, EvalError>.
#pragma once

#include <expected>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "rhai/engine/engine.hpp"

namespace tesmar::rhai {

template <class T, class Enable = void>
struct ArgType;

template <>
struct ArgType<std::int64_t> {
  static ParamSpec spec() { return ParamSpec::of(Type::Int); }
  static std::int64_t get(const Value& v) { return v.as_int(); }
};
template <>
struct ArgType<double> {
  static ParamSpec spec() { return ParamSpec::of(Type::Float); }
  static double get(const Value& v) { return v.as_float(); }
};
template <>
struct ArgType<bool> {
  static ParamSpec spec() { return ParamSpec::of(Type::Bool); }
  static bool get(const Value& v) { return v.as_bool(); }
};
template <>
struct ArgType<char32_t> {
  static ParamSpec spec() { return ParamSpec::of(Type::Char); }
  static char32_t get(const Value& v) { return v.as_char(); }
};
template <>
struct ArgType<std::string> {
  static ParamSpec spec() { return ParamSpec::of(Type::String); }
  static const std::string& get(const Value& v) { return v.str(); }
};
template <>
struct ArgType<Array> {
  static ParamSpec spec() { return ParamSpec::of(Type::Array); }
  static const Array& get(const Value& v) { return v.arr(); }
};
template <>
struct ArgType<Map> {
  static ParamSpec spec() { return ParamSpec::of(Type::Map); }
  static const Map& get(const Value& v) { return v.map(); }
};
template <>
struct ArgType<Value> {
  static ParamSpec spec() { return ParamSpec::any_value(); }
  static const Value& get(const Value& v) { return v; }
};
template <class T>
struct ArgType<T, std::enable_if_t<std::is_base_of_v<CustomObj, T>>> {
  static ParamSpec spec() { return ParamSpec::custom<T>(); }
  static const T& get(const Value& v) { return v.custom_as<T>(); }
};

namespace detail {

template <class M>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(CallContext&, A...) const> {
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(CallContext&, A...)> {
  using Ret = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

template <class F, class... A, std::size_t... I>
std::expected<Value, EvalError> invoke_typed(F& f, CallContext& ctx, std::span<Value* const> args,
                                             std::index_sequence<I...>) {
  return f(ctx, ArgType<A>::get(*args[I])...);
}

template <class F, class... A>
void register_typed_impl(Engine& engine, std::string name, F f, std::tuple<A...>*) {
  engine.register_fn(
      std::move(name), {ArgType<A>::spec()...},
      [f = std::move(f)](CallContext& ctx, std::span<Value* const> args) mutable -> std::expected<Value, EvalError> {
        return invoke_typed<F, A...>(f, ctx, args, std::index_sequence_for<A...>{});
      });
}

}  // namespace detail

template <class F>
void register_typed(Engine& engine, std::string name, F f) {
  using Sig = detail::Signature<decltype(&F::operator())>;
  detail::register_typed_impl(engine, std::move(name), std::move(f), static_cast<typename Sig::Args*>(nullptr));
}

}  // namespace tesmar::rhai
