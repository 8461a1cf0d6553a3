// Native functions: how C++ functions are registered for scripts and how they are found.
//
// A native function has a name, typed parameters and an implementation. Calls are
// matched by (name, arity) hash first, then by the argument types in registration
// order; a call whose argument types match no registration is "function not found".
// The first argument of a method-style call may be the caller's variable itself, so
// a function flagged `mut_first` changes the variable in place (`a.push(x)`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "rhai/eval/error.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai {

class Interpreter;
struct Limits;

// What a native function may ask of the running script.
class CallContext {
 public:
  CallContext(Interpreter* in, Position pos) : interp_(in), pos_(pos) {}
  Position position() const { return pos_; }
  // The per-run tag given by the host (unit when none).
  const Value& tag() const;
  const Limits& limits() const;
  // Records the error of this call; returns false so that `return ctx.fail(...)` reads well.
  bool fail(EvalError e);
  bool fail(ErrorKind kind, std::string text);
  // Calls a function pointer (closure, script function or native function by name).
  bool call_fn_ptr(const Value& fp, std::span<Value> args, Value& out);
  // Checks a produced string/array/map against the size limits.
  bool check_size(const Value& v);
  Interpreter* interpreter() const { return interp_; }

 private:
  Interpreter* interp_;
  Position pos_;
};

struct ParamSpec {
  Type type = Type::Unit;
  const void* custom_key = nullptr;
  bool any = false;

  static ParamSpec of(Type t) { return ParamSpec{t, nullptr, false}; }
  static ParamSpec any_value() { return ParamSpec{Type::Unit, nullptr, true}; }
  template <class T>
  static ParamSpec custom() {
    return ParamSpec{Type::Custom, custom_type_key<T>(), false};
  }
  bool matches(const Value& v) const {
    if (any) return true;
    if (v.type() != type) return false;
    return custom_key == nullptr || v.custom().type_key() == custom_key;
  }
};

using NativeImpl = bool (*)(CallContext& ctx, Value** args, Value& out);
using HostFn = std::function<std::expected<Value, EvalError>(CallContext& ctx, std::span<Value* const> args)>;

struct NativeFn {
  std::string name;
  std::vector<ParamSpec> params;
  NativeImpl impl = nullptr;
  HostFn host;
  bool mut_first = false;  // may change its first argument in place
  std::uint32_t group = 0;

  bool call(CallContext& ctx, Value** args, Value& out) const;
};

class FnTable {
 public:
  const NativeFn& add(NativeFn f);
  // Candidates for (name, arity); null when none.
  const std::vector<const NativeFn*>* find(std::uint64_t hash) const {
    auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : &it->second;
  }
  bool empty() const { return by_hash_.empty(); }
  std::size_t size() const { return store_.size(); }

 private:
  std::vector<std::unique_ptr<NativeFn>> store_;
  std::unordered_map<std::uint64_t, std::vector<const NativeFn*>> by_hash_;
};

}  // namespace tesmar::rhai
