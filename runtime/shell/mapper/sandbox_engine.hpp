// The script sandbox: the one interpreter configuration every app script runs in (mappers,
// script helpers, the deterministic provider script). A reduced standard library without clock
// or blobs; no eval, function pointers, modules or output; the mapper's operation, string,
// array and expression-depth limits; a wall-clock limit checked at every operation; and the
// app-facing script functions: `parse_json`, `parse_json_opt`, the `time_*` functions and,
// for mappers, `atom`. Built afresh for every compilation and every run, never cached.
// Called by mapper compilation and invocation, the helper registry and the provider effect.
#pragma once

#include <chrono>
#include <optional>

#include "rhai/engine/engine.hpp"
#include "shell/mapper/mapper_error.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {

// `started_at` present: runs end with the timeout token once more than `limits.timeout` has
// passed since it. Absent: no wall-clock limit at all (compilation). `omit_atoms`: leave out the
// two `atom` functions (helpers and the provider script).
rhai::Engine build_rhai_sandbox_engine(const MapperResourceLimits& limits,
                                       std::optional<std::chrono::steady_clock::time_point> started_at,
                                       bool omit_atoms);

}  // namespace tesmar::shell::mapper
