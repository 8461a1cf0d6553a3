// Small helpers shared by the evaluator's source files (internal to eval/).
#pragma once

#include <cstdint>
#include <string>

#include "rhai/parser/ast.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai::detail {

inline const Value kUnit;

inline std::string i2s(std::int64_t v) { return std::to_string(v); }

// Checked integer power; false on overflow.
inline bool int_pow(std::int64_t base, std::int64_t exp, std::int64_t& out) {
  std::int64_t r = 1;
  std::int64_t b = base;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(r, b, &r)) return false;
    }
    exp >>= 1;
    if (exp > 0 && __builtin_mul_overflow(b, b, &b)) return false;
  }
  out = r;
  return true;
}

// Array index with negative counting from the end; false when out of bounds.
inline bool norm_index(std::int64_t i, std::size_t len, std::size_t& out) {
  auto n = static_cast<std::int64_t>(len);
  if (i < 0) i += n;
  if (i < 0 || i >= n) return false;
  out = static_cast<std::size_t>(i);
  return true;
}

// Nodes whose evaluation runs no script code.
inline bool is_simple(const Node* n) {
  return n->kind == NodeKind::Literal || n->kind == NodeKind::Local || n->kind == NodeKind::This;
}

}  // namespace tesmar::rhai::detail
