// The host API of the Rhai interpreter: configure an engine, compile, run, call.
//
// An Engine holds configuration only (limits, standard-library groups, host functions,
// disabled symbols, callbacks); it is cheap to build and may be built per run. `compile`
// turns a script into an Ast: an immutable, shareable syntax tree that any engine can
// run. Each run starts from a fresh scope and carries an optional tag that native
// functions read through their CallContext (also from nested script calls).
// Values count their references without atomics, and an Ast's literals are values: an
// Ast, like every value, is used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/eval/config.hpp"
#include "rhai/eval/error.hpp"
#include "rhai/eval/native.hpp"
#include "rhai/parser/parser.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai {

struct FnInfo {
  std::string name;
  std::vector<std::string> params;
  bool is_private = false;
  std::string this_type;  // empty when the function is not bound to a type
  std::vector<std::string> comments;
  // "private " + "\"T\"." + name + "(a, b)"
  std::string signature() const;
};

class Ast {
 public:
  Ast() = default;
  const std::string& source() const { return source_; }
  void set_source(std::string s) { source_ = std::move(s); }
  // Script functions in definition order (closures excluded).
  std::vector<FnInfo> functions() const;
  const ScriptData* data() const { return data_.get(); }

 private:
  friend class Engine;
  std::shared_ptr<const ScriptData> data_;
  std::string source_;
};

struct RunOptions {
  Value tag;             // readable by native functions as CallContext::tag()
  bool eval_ast = true;  // call_fn: run the top-level statements first
};

class Engine {
 public:
  // All standard-library groups.
  Engine();
  // An engine is configuration owned by one user: it moves, it is not copied.
  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // No standard library at all.
  static Engine new_raw();

  void register_packages(std::uint32_t groups) { cfg_->packages |= groups; }
  Limits& limits() { return cfg_->limits; }
  const Limits& limits() const { return cfg_->limits; }
  void on_progress(ProgressFn f) { cfg_->progress = std::move(f); }
  void on_print(PrintFn f) { cfg_->print = std::move(f); }
  void on_debug(DebugFn f) { cfg_->debug = std::move(f); }
  // A disabled symbol (keyword, function name or operator) makes any script using it fail to compile.
  void disable_symbol(std::string symbol) { cfg_->disabled.insert(std::move(symbol)); }
  // Registers a host function. Calls whose argument types match none of a name's
  // registrations fail with "Function not found".
  void register_fn(std::string name, std::vector<ParamSpec> params, HostFn fn, bool mut_first = false);

  // Property access on a host type: `x.prop` calls the getter, `x.prop = v` the setter
  // (which changes `x` in place); `x[i]` calls the index getter.
  void register_getter(std::string prop, ParamSpec type, HostFn fn) {
    register_fn("get$" + prop, {type}, std::move(fn));
  }
  void register_setter(std::string prop, ParamSpec type, ParamSpec value, HostFn fn) {
    register_fn("set$" + prop, {type, value}, std::move(fn), true);
  }
  void register_indexer(ParamSpec type, ParamSpec index, HostFn fn) {
    register_fn("index$get$", {type, index}, std::move(fn));
  }

  std::expected<Ast, ParseError> compile(std::string_view script) const;
  // Runs the top-level statements; the value is the last statement's.
  std::expected<Value, EvalError> run(const Ast& ast, const RunOptions& opts = {}) const;
  // Runs the top-level statements (unless opts.eval_ast is false), then calls the script
  // function `name` with these arguments; private functions may be called.
  std::expected<Value, EvalError> call_fn(const Ast& ast, std::string_view name, std::vector<Value> args,
                                          const RunOptions& opts = {}) const;
  // Compiles and runs in one step; a compile error comes back as a Parsing error.
  std::expected<Value, EvalError> eval(std::string_view script) const;

 private:
  explicit Engine(std::uint32_t groups);
  std::unique_ptr<EngineConfig> cfg_;
};

}  // namespace tesmar::rhai
