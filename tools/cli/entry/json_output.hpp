// Pretty JSON on standard output, the one form in which every command prints a record when
// asked for `--json`: two spaces per level, one member or element per line, `{}` and `[]`
// for empty containers, exactly one newline after the text, then a flush.
#pragma once

#include <cstdio>
#include <expected>

#include <nlohmann/json.hpp>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::entry {

// Writes `record` to `out`. Nothing is written when the record cannot be encoded; a failed
// flush is reported after the text has been handed over.
std::expected<void, app::AppCommandError> write_json(std::FILE* out,
                                                     const nlohmann::ordered_json& record);

inline std::expected<void, app::AppCommandError> print_json(const nlohmann::ordered_json& record) {
  return write_json(stdout, record);
}

}  // namespace tesmar::cli::entry
