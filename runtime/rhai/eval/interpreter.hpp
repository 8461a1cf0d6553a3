// The tree-walking evaluator: runs one ScriptData under one engine configuration.
//
// One Interpreter is one run. Frames live in a segmented value stack that never moves,
// so a pointer to a variable stays valid while nested calls run. Every evaluation
// returns false on anything but normal completion; `flow_` tells which (error, break,
// continue, return). Native stack use is bounded: script-call nesting is limited by the
// call-level limit and by a budget over the syntax depth of the active functions, and every
// evaluation step checks the native stack budget (native_stack.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rhai/eval/config.hpp"
#include "rhai/eval/error.hpp"
#include "rhai/parser/ast.hpp"
#include "rhai/parser/native_stack.hpp"

namespace tesmar::rhai {

// Sum of syntax depth over the active script functions that one run may reach, whatever
// the configured call-level limit; the native stack budget may stop a run earlier.
#ifndef TESMAR_RHAI_NATIVE_DEPTH_BUDGET
#define TESMAR_RHAI_NATIVE_DEPTH_BUDGET 3000
#endif
inline constexpr std::int32_t kNativeDepthBudget = TESMAR_RHAI_NATIVE_DEPTH_BUDGET;

class Interpreter {
 public:
  Interpreter(const EngineConfig& cfg, const ScriptData& sd, const std::string& source, const Value& tag);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs the top-level statements in a fresh scope.
  bool run_main(Value& out);
  // Calls a script function by name and arity (private ones included).
  bool call_named(std::string_view name, std::span<Value> args, Value& out);
  EvalError take_error() { return std::move(err_); }

  // Services for native functions.
  const Value& tag() const { return tag_; }
  const Limits& limits() const { return cfg_.limits; }
  bool fail(EvalError e);
  bool call_fn_ptr(const Value& fp, std::span<Value> args, Value& out, Position pos, Value* this_ptr = nullptr);
  bool check_size(const Value& v, Position pos);
  const ScriptData& script() const { return sd_; }
  const EngineConfig& config() const { return cfg_; }

 private:
  enum class Flow : std::uint8_t { Normal, Error, Break, Continue, Return };

  struct StackMark {
    std::size_t chunk;
    std::size_t top;
  };
  class ValueStack {
   public:
    Value* push(std::size_t n, StackMark& m);
    void pop(const StackMark& m, Value* base, std::size_t n);

   private:
    static constexpr std::size_t kFirstChunk = 256;
    static constexpr std::size_t kChunk = 4096;
    struct Chunk {
      std::unique_ptr<Value[]> data;
      std::size_t size;
    };
    std::vector<Chunk> chunks_;
    std::size_t cur_ = 0;
    std::size_t top_ = 0;
  };

  bool eval(const Node* n, Value& out);
  bool eval_block(const Node* n, Value& out);
  bool eval_binary(const Node* n, Value& out);
  bool binary_op(Op op, const Value& a, const Value& b, Value& out, Position pos);
  bool binary_slow(Op op, const Value& a, const Value& b, Value& out, Position pos);
  bool eval_unary(const Node* n, Value& out);
  bool eval_in(const Node* n, Value& out);
  bool eval_interp(const Node* n, Value& out);
  bool eval_array(const Node* n, Value& out);
  bool eval_map(const Node* n, Value& out);
  bool eval_call(const Node* n, Value& out);
  bool eval_special(const Node* n, const Value* obj, Value& out);
  bool eval_chain(const Node* n, Value& out);
  bool eval_method(const Node* acc, Value* obj, bool obj_addressable, const Node* chain, std::size_t k,
                   const Value* idx, Value& out);
  bool eval_closure(const Node* n, Value& out);
  bool eval_if(const Node* n, Value& out);
  bool eval_switch(const Node* n, Value& out);
  bool eval_while(const Node* n, Value& out);
  bool eval_do(const Node* n, Value& out);
  bool eval_for(const Node* n, Value& out);
  bool eval_try(const Node* n, Value& out);
  bool eval_assign(const Node* n, Value& out);
  bool assign_chain(const Node* n, Value&& v);
  bool cond(const Node* n, bool& result);

  Value* walk_mut(const Node* chain, std::size_t count, const Value* idx);
  bool index_read(const Value& obj, const Value& idx, const Node* acc, Value& hold, const Value*& cur);
  bool prop_read(const Value& obj, const Node* acc, Value& hold, const Value*& cur);

  // The native function named prefix + name taking these arguments; null when none.
  const NativeFn* find_native(std::uint64_t hash, std::string_view prefix, std::string_view name, Value** args,
                              std::size_t n) const;
  bool call_native(const NativeFn* f, Value** args, Value& out, Position pos);
  bool not_found(std::string_view name, Value** args, std::size_t n, Position pos);
  bool call_script(const FnDef* def, Value* this_ptr, const std::vector<Node*>& arg_nodes, Value& out, Position pos);
  bool call_script_values(const FnDef* def, Value* this_ptr, std::span<const Value> pre, std::span<Value> args,
                          const Array* captures, Value& out, Position pos);
  bool enter_call(const FnDef* def, Position pos);
  bool invoke(const FnDef* def, Value* frame, Value* this_ptr, Value& out, Position pos);

  bool tick() {
    if (++ops_ < check_at_) return true;
    return tick_slow();
  }
  bool tick_slow();
  bool error(ErrorKind k, std::string text, Position pos);
  bool arith(std::string text, Position pos) { return error(ErrorKind::Arithmetic, std::move(text), pos); }
  bool type_mismatch(std::string_view expected, const Value& got, Position pos);
  Value error_to_value(const EvalError& e) const;

  const EngineConfig& cfg_;
  const FnTable& std_;
  const ScriptData& sd_;
  const std::string& source_;
  Value tag_;
  ValueStack stack_;
  Value* fp_ = nullptr;
  Value* this_ = nullptr;
  Flow flow_ = Flow::Normal;
  Value ret_;
  EvalError err_;
  std::uint64_t ops_ = 0;
  std::uint64_t check_at_ = 0;
  std::size_t call_depth_ = 0;
  std::int32_t native_depth_ = 0;
  NativeStackMark native_stack_;  // where the run started
  // Cells of variables captured by closures during this run. A closure stored in a
  // variable it captures is a reference cycle; emptying the cells when the run ends
  // breaks every such cycle, so nothing a script builds outlives its run.
  std::vector<Value> shared_cells_;
  // Constants declared at the script's top level, for `global::name`.
  Map globals_;

  friend class CallContext;
};

}  // namespace tesmar::rhai
