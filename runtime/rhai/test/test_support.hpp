// Helpers shared by the interpreter's tests: run a script, compare its debug text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "rhai/engine/engine.hpp"

namespace tesmar::rhai::testing {

// One script and what it must give: the value's debug text, or, when `want` starts
// with '!', an error whose full message contains the rest of `want`.
struct Case {
  std::string_view script;
  std::string_view want;
};

// The script's result as debug text, or "!" followed by the error message.
std::string run_text(const Engine& engine, std::string_view script);
std::string run_text(std::string_view script);

// Checks every case with the given engine (the standard one when none is given).
void check_cases(std::span<const Case> cases);
void check_cases(const Engine& engine, std::span<const Case> cases);

// `open` repeated `depth` times, then `inner`, then `close` repeated as often.
std::string nested(std::string_view open, std::string_view inner, std::string_view close, int depth);

}  // namespace tesmar::rhai::testing
