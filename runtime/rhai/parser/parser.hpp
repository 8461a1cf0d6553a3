// Parser: script text to ScriptData (the resolved syntax tree).
//
// A recursive-descent parser whose nesting is counted at every level that recurses;
// the depth limit (global and per function), a fixed internal bound and the native stack
// budget (native_stack.hpp) are enforced at each level, whatever limit the engine
// configures. Variables
// are resolved to frame slots here; calls to script functions are bound after the
// whole script is read, so functions may be called before their definition.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <set>
#include <string>

#include "rhai/parser/ast.hpp"

namespace tesmar::rhai {

struct ParseError {
  std::string text;
  Position pos;
};

// "text (line L, position C)".
std::string message(const ParseError& e);

// The deepest nesting any script may have, whatever the configured limits say; the
// native stack budget may stop a parse earlier, as it may the evaluator, which recurses
// once per level.
#ifndef TESMAR_RHAI_MAX_PARSE_DEPTH
#define TESMAR_RHAI_MAX_PARSE_DEPTH 1000
#endif
inline constexpr std::size_t kMaxParseDepth = TESMAR_RHAI_MAX_PARSE_DEPTH;

struct ParseOptions {
  std::size_t max_expr_depth = 64;     // 0: only the internal bound
  std::size_t max_fn_expr_depth = 32;  // 0: only the internal bound
  const std::set<std::string, std::less<>>* disabled = nullptr;
};

std::expected<std::shared_ptr<ScriptData>, ParseError> parse_script(std::string_view src, const ParseOptions& opts);

}  // namespace tesmar::rhai
