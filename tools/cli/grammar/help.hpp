// Help, usage and error texts of the `tesmar` command line, rendered from the command table
// in the layout that users of git and cargo know: an about line, "Usage:", then the
// subcommands, the positional arguments and the options, each in declaration order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/grammar/command_table.hpp"

namespace tesmar::cli::grammar {

// `path` holds the command words from the root down to `command` ("tesmar", "cloud", "token").
std::string usage_line(std::span<const std::string_view> path, const CommandDef& command);
std::string render_help(std::span<const std::string_view> path, const CommandDef& command);
// "error: {message}", the usage of the level and a pointer to its help.
std::string render_error(std::span<const std::string_view> path, const CommandDef& command, std::string_view message);
std::string version_text();

// How an argument is named in messages: "--port <PORT>", "--json", "<FIXTURE>", "[PATHS]...".
std::string display_name(const ArgDef& arg);

}  // namespace tesmar::cli::grammar
