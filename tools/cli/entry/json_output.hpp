// Pretty JSON on standard output, the one form in which every command prints a record when
// asked for `--json`: two spaces per level, one member or element per line, `{}` and `[]`
// for empty containers, members in the record's declared order, exactly one newline after the
// text, then a flush. A record writes itself through `write_json(core::json::Writer&)`; a
// record whose writing can fail returns `std::expected<void, std::string>` from it.
#pragma once

#include <cstdio>
#include <expected>
#include <string>
#include <type_traits>

#include "cli/app/app_command_error.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::entry {

template <class Record>
concept JsonRecord = requires(const Record& record, core::json::Writer& writer) {
  record.write_json(writer);
};

// Writes finished pretty text and its newline to `out`, then flushes. Text that is not UTF-8
// cannot be JSON and is refused before anything is written.
std::expected<void, app::AppCommandError> write_json_text(std::FILE* out, std::string text);

template <JsonRecord Record>
std::expected<void, app::AppCommandError> write_json(std::FILE* out, const Record& record) {
  core::json::Writer writer(core::json::Layout::Pretty);
  using Result = decltype(record.write_json(writer));
  if constexpr (std::is_void_v<Result>) {
    record.write_json(writer);
  } else {
    if (auto written = record.write_json(writer); !written) {
      return std::unexpected(app::AppCommandError{app::AppCommandError::ArtifactJsonEncoding{written.error()}});
    }
  }
  return write_json_text(out, writer.take_text());
}

std::expected<void, app::AppCommandError> write_json(std::FILE* out, const core::json::Value& tree);

template <class Record>
std::expected<void, app::AppCommandError> print_json(const Record& record) {
  return write_json(stdout, record);
}

}  // namespace tesmar::cli::entry
