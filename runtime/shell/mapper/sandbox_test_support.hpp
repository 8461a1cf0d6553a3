// Test helpers of the mapper module: run a script in a sandbox engine and describe the outcome
// as one text ("value as to_debug", "!InvalidJson: msg", "!InvalidValue: msg", "!error text").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rhai/engine/engine.hpp"
#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper::testing {

inline std::string outcome(const std::expected<rhai::Value, rhai::EvalError>& r) {
  if (r) return rhai::to_debug(*r);
  if (const NativeRuntimeFailure* f = find_native_failure(r.error())) {
    return std::string(f->kind == NativeRuntimeFailure::Kind::InvalidJson ? "!InvalidJson: " : "!InvalidValue: ") +
           f->message;
  }
  return "!" + rhai::describe(r.error());
}

struct Sandbox {
  MapperResourceLimits limits;
  std::optional<std::chrono::steady_clock::time_point> started_at;
  bool omit_atoms = false;
  rhai::Value tag;

  std::expected<rhai::Value, rhai::EvalError> run(std::string_view script) const {
    rhai::Engine e = build_rhai_sandbox_engine(limits, started_at, omit_atoms);
    auto ast = e.compile(script);
    if (!ast)
      return std::unexpected(rhai::EvalError::make(rhai::ErrorKind::Parsing, ast.error().text, ast.error().pos));
    rhai::RunOptions opts;
    opts.tag = tag;
    return e.run(*ast, opts);
  }
  std::string eval(std::string_view script) const { return outcome(run(script)); }

  // Runs the top level, then calls `fn` with host-given arguments (which, unlike values the
  // script makes, are not held to the size limits). An error of the call itself is unwrapped once.
  std::expected<rhai::Value, rhai::EvalError> call(std::string_view script, std::string_view fn,
                                                   std::vector<rhai::Value> args) const {
    rhai::Engine e = build_rhai_sandbox_engine(limits, started_at, omit_atoms);
    auto ast = e.compile(script);
    if (!ast)
      return std::unexpected(rhai::EvalError::make(rhai::ErrorKind::Parsing, ast.error().text, ast.error().pos));
    rhai::RunOptions opts;
    opts.tag = tag;
    auto r = e.call_fn(*ast, fn, std::move(args), opts);
    if (!r && r.error().kind == rhai::ErrorKind::InFunctionCall && r.error().inner) {
      return std::unexpected(*r.error().inner);
    }
    return r;
  }
};

inline Sandbox sandbox_with(const MapperResourceLimits& limits) {
  Sandbox sb;
  sb.limits = limits;
  return sb;
}

}  // namespace tesmar::shell::mapper::testing
