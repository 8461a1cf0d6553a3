// The audit commands: what the evaluation of one lineage recorded under the app's current
// evaluator digest, as plain-text tables: the fact plane and the intent plane over a range of
// committed heads, and the attempt reports. They only read (opening the store may still create
// or migrate it). Also the table renderer they share. Called by `audit facts|intents|attempts`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::app {

// One line: every cell filled with spaces on the right to its column's width (widths count
// bytes, the fill counts characters; nothing is cut), joined with " | ".
std::string render_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);
// Header line, a line of dashes per column joined with "-+-", then one line per row; no final
// newline.
std::string render_table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);

std::expected<std::string, AppCommandError> execute_audit_facts_command(const std::filesystem::path& start,
                                                                        const std::string& lineage_id,
                                                                        std::uint64_t from_head, std::uint64_t to_head);
std::expected<std::string, AppCommandError> execute_audit_intents_command(const std::filesystem::path& start,
                                                                          const std::string& lineage_id,
                                                                          std::uint64_t from_head,
                                                                          std::uint64_t to_head);
std::expected<std::string, AppCommandError> execute_audit_attempts_command(const std::filesystem::path& start,
                                                                           const std::string& lineage_id);

}  // namespace tesmar::cli::app
