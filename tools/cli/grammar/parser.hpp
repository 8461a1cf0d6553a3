// The command-line parser of `tesmar`: matches the process arguments against the command
// table (command_table.hpp), answers help and version requests, reports every grammar error
// with the usage of the level where it arose, and reads a match into the typed records of
// records.hpp. The engine entry calls `parse_command_line` first thing; tests call `parse`.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/command_table.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::grammar {

// The parser's matches of one command level: the values of each argument, in the table's
// order, with defaults filled in, and the chosen subcommand, if any. Values are already
// validated against their type.
struct Matches {
  const CommandDef* command = nullptr;
  std::vector<std::vector<std::string>> values;  // one list per argument of `command`
  std::vector<bool> given;                       // given on the command line (not defaulted)
  std::unique_ptr<Matches> subcommand;
};

// Why parsing stopped without a command to run: a help or version request (status 0, text for
// standard output) or a grammar error (status 2, text for standard error). `text` ends with a
// newline.
struct ParseExit {
  int status = 0;
  std::string text;
};

// The errors of the record reader; they fire only when the table and the records disagree.
enum class ReadErrorKind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };
struct ReadError {
  ReadErrorKind kind = ReadErrorKind::MissingSubcommand;
  std::string message;
};

// Matches `args` (without the program name) against the tree.
std::expected<Matches, ParseExit> match_command_line(std::span<const std::string> args);

// Reads matches of the root into a `Cli`, taking every value out of them.
std::expected<Cli, ReadError> from_matches(Matches& root);

// match_command_line + from_matches; a reader error is reported like a grammar error.
std::expected<Cli, ParseExit> parse(std::span<const std::string> args);

// For the program: parses argv; on a help or version request or an error prints the text
// on its stream and ends the process with the status.
Cli parse_command_line(int argc, char** argv);

}  // namespace tesmar::cli::grammar
