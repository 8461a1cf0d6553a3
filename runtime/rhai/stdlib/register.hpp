// Shared helpers for the standard-library groups (internal to stdlib/).
#pragma once

#include <initializer_list>
#include <string>

#include "rhai/eval/config.hpp"
#include "rhai/eval/native.hpp"
#include "rhai/parser/ast.hpp"

namespace tesmar::rhai::stdlib {

// Parameter type shorthands.
inline const ParamSpec I = ParamSpec::of(Type::Int);
inline const ParamSpec F = ParamSpec::of(Type::Float);
inline const ParamSpec S = ParamSpec::of(Type::String);
inline const ParamSpec C = ParamSpec::of(Type::Char);
inline const ParamSpec B = ParamSpec::of(Type::Bool);
inline const ParamSpec A = ParamSpec::of(Type::Array);
inline const ParamSpec M = ParamSpec::of(Type::Map);
inline const ParamSpec P = ParamSpec::of(Type::FnPtr);
inline const ParamSpec R = ParamSpec::of(Type::Range);
inline const ParamSpec U = ParamSpec::of(Type::Unit);
inline const ParamSpec X = ParamSpec::any_value();

struct Registrar {
  FnTable& table;
  std::uint32_t group;
  void fn(const char* name, std::initializer_list<ParamSpec> params, NativeImpl impl, bool mut_first = false) {
    NativeFn f;
    f.name = name;
    f.params = params;
    f.impl = impl;
    f.mut_first = mut_first;
    f.group = group;
    table.add(std::move(f));
  }
  // In-place method on its first argument.
  void method(const char* name, std::initializer_list<ParamSpec> params, NativeImpl impl) {
    fn(name, params, impl, true);
  }
};

#define RHAI_FN [](CallContext & ctx, Value * *a, Value & out) -> bool

void register_core(FnTable& t);
void register_strings(FnTable& t);
void register_arrays(FnTable& t);
void register_maps(FnTable& t);
void register_math(FnTable& t);

// Calls a callback given as a function pointer or a function name, with the item and,
// when the function takes one more parameter, its index.
bool call_callback(CallContext& ctx, const Value& fp, const Value& item, std::int64_t index, Value& out);
bool call_callback2(CallContext& ctx, const Value& fp, const Value& x, const Value& y, Value& out);
// True when a callback result counts as true (only the boolean true does).
bool truthy(CallContext& ctx, const Value& v, bool& out);

}  // namespace tesmar::rhai::stdlib
