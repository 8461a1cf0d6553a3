// The compiled script: an immutable syntax tree with variables resolved to frame slots.
//
// Everything the parser builds lives in one arena owned by ScriptData; nodes point at
// each other with plain pointers and are freed together (so freeing never recurses).
// A ScriptData is read-only once built and may be shared by any number of engines
// and runs. Statements and expressions are one node type: every node evaluates to a
// value, and control flow (break, continue, return, errors) travels beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rhai/lexer/lexer.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai {

enum class NodeKind : std::uint8_t {
  Literal,     // lit
  Local,       // slot
  Unresolved,  // name: a variable no scope declares; an error when evaluated
  Global,      // name: `global::name`, a constant declared at the script's top level
  This,
  Interp,    // list: parts joined as text
  ArrayLit,  // list
  MapLit,    // keys + list
  Unary,     // op (Neg, Not, Plus), a
  Binary,    // op, a, b
  And,
  Or,
  Coalesce,    // a, b (short-circuit)
  In,          // a in b (flag: negated)
  RangeLit,    // a, b, flag = inclusive
  Call,        // name, list = args, hash, fn_index, op = special
  Chain,       // a = root, list = accessors (Prop / Index / Method)
  Prop,        // name, flag = optional (?.)
  Index,       // a = index, flag = optional (?[)
  Method,      // name, list = args, hash, hash2 (with object), flag = optional
  Closure,     // fn_index, list = captured outer variables (Local nodes of the enclosing frame)
  Block,       // list
  If,          // a = cond, b = then, c = else (may be null)
  Switch,      // a = subject, list = cases (SwitchCase), c = default body
  SwitchCase,  // list = patterns, a = guard (null), b = body
  While,       // a = cond (null for loop), b = body, flag = until (do-loops negate)
  DoWhile,     // b = body, a = cond, flag = until
  For,         // slot = item, slot2 = counter (-1), a = iterable, b = body
  Break,       // a = value (null)
  Continue,
  Return,  // a = value (null)
  Throw,   // a = value (null)
  Try,     // a = body, b = catch body, slot = error variable (-1)
  Let,     // slot, a = init (null: unit)
  Assign,  // a = target (Local/Chain/This/Unresolved), b = value, op = compound op (None)
  Nop,
};

enum class Op : std::uint8_t {
  None,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  Shl,
  Shr,
  BitAnd,
  BitOr,
  BitXor,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Neg,
  Not,
  Plus,
};

// Calls the evaluator answers itself rather than through the function tables.
enum class Special : std::uint8_t {
  None,
  TypeOf,
  FnPtr,
  CallFn,
  Curry,
  IsDefFn,
  IsDefVar,
  Print,
  Debug,
  Eval,
  GetFnMetadata,
};

struct Node {
  NodeKind kind = NodeKind::Nop;
  Op op = Op::None;
  Special special = Special::None;
  bool flag = false;
  bool is_const = false;   // Let of a constant
  bool is_global = false;  // Let of a constant at the script's top level (seen as `global::name`)
  Position pos;
  std::int32_t slot = -1;
  std::int32_t slot2 = -1;
  std::int32_t fn_index = -1;  // resolved script function (Call), closure definition (Closure)
  std::uint64_t hash = 0;      // (name, arity) of a call
  std::uint64_t hash2 = 0;     // (name, arity + 1) of a method call with its object first
  Value lit;
  std::string name;
  Node* a = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;
  std::vector<Node*> list;
  std::vector<std::string> keys;
};

struct FnDef {
  std::string name;
  std::vector<std::string> params;
  bool is_private = false;
  bool is_closure = false;
  std::string this_type;              // bound type of `fn int.f()` / `fn "T".f()`, empty when unbound
  std::vector<std::string> comments;  // doc comments
  Node* body = nullptr;
  std::int32_t num_slots = 0;
  std::vector<std::int32_t> capture_slots;  // closures: where captured cells go
  std::int32_t depth = 0;                   // deepest node nesting of the body
  Position pos;
};

// Lets maps keyed by std::string be searched with a string_view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct ScriptData {
  std::vector<std::unique_ptr<Node>> arena;
  std::vector<FnDef> fns;
  Node* main = nullptr;
  std::int32_t main_slots = 0;
  std::int32_t main_depth = 0;
  // name -> indices into fns (all arities), in definition order.
  std::unordered_map<std::string, std::vector<std::int32_t>, TextHash, std::equal_to<>> fns_by_name;
  const FnDef* find_fn(std::string_view name, std::size_t arity) const;
};

std::uint64_t fn_hash(std::string_view name, std::size_t arity);

}  // namespace tesmar::rhai
