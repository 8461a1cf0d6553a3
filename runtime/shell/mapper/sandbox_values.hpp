// The host values that the script sandbox gives scripts and reads back: RuntimeAtom (built by
// the script function `atom`, read by the atom extraction), NativeRuntimeFailure (raised by the
// JSON and time functions so that mapper errors can tell them from other script errors) and
// InvocationTag (the per-run tag of a mapper invocation, naming the observation). Also the
// timeout token that the wall-clock check ends a run with.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "rhai/eval/error.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::shell::mapper {

// The termination value of a run that outlived its wall-clock limit. Callers recognise a
// timeout by comparing the termination value with it exactly.
inline constexpr std::string_view kTimeoutToken = "__tesmar_mapper_timeout__";

struct RuntimeAtom final : rhai::CustomObj {
  std::string relation;                   // as the script gave it (untrimmed)
  std::optional<std::string> source_key;  // only from the three-argument form of `atom`
  rhai::Map fields;                       // as the script gave them

  RuntimeAtom(std::string r, std::optional<std::string> key, rhai::Map f)
      : relation(std::move(r)), source_key(std::move(key)), fields(std::move(f)) {}
  const void* type_key() const override { return rhai::custom_type_key<RuntimeAtom>(); }
  std::string_view type_name() const override { return "RuntimeAtom"; }
  std::string debug_text() const override;
};

struct NativeRuntimeFailure final : rhai::CustomObj {
  enum class Kind {
    InvalidJson,   // the JSON text did not parse
    InvalidValue,  // a value broke a limit, or a time function failed
  };
  Kind kind;
  std::string message;

  NativeRuntimeFailure(Kind k, std::string m) : kind(k), message(std::move(m)) {}
  const void* type_key() const override { return rhai::custom_type_key<NativeRuntimeFailure>(); }
  std::string_view type_name() const override { return "NativeRuntimeFailure"; }
  // The message, so that an unpacked failure still reads well in a script error's text.
  std::string debug_text() const override { return message; }
};

struct InvocationTag final : rhai::CustomObj {
  std::string observation_ref;

  explicit InvocationTag(std::string ref) : observation_ref(std::move(ref)) {}
  const void* type_key() const override { return rhai::custom_type_key<InvocationTag>(); }
  std::string_view type_name() const override { return "InvocationTag"; }
};

// The tag value that a mapper invocation runs its script with.
rhai::Value make_invocation_tag(std::string observation_ref);

// A script runtime error (no position of its own) whose value is a NativeRuntimeFailure.
rhai::EvalError native_failure(NativeRuntimeFailure::Kind kind, std::string message);
// The failure carried by a script runtime error, or null when it carries something else.
// Only the error itself is looked at, never the errors it wraps.
const NativeRuntimeFailure* find_native_failure(const rhai::EvalError& e);

// The failure of a time function: a NativeRuntimeFailure of kind InvalidValue with the message.
rhai::EvalError time_parse_error(std::string message);

// True when the run was ended by the wall-clock check (termination with the timeout token).
bool is_timeout(const rhai::EvalError& e);

// The observation reference of the running invocation, taken from the run's tag; a plain
// script runtime error when no invocation runs or its reference is empty.
[[nodiscard]] std::expected<std::string, rhai::EvalError> ensure_mapper_invocation_context(const rhai::Value& tag);

}  // namespace tesmar::shell::mapper
