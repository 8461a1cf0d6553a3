// Records shared by the receipts of the command layer: the warning every receipt carries.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {

struct CommandWarning {
  CommandErrorCode code = CommandErrorCode::AuthorityShadowMode;
  std::string message;
  std::optional<std::string> category;
  std::map<std::string, std::string> context;

  // {"code","message"[,"category"][,"context"]}: the two optional keys only when present.
  void write_json(core::json::Writer& w) const;
};

void write_warnings(core::json::Writer& w, const std::vector<CommandWarning>& warnings);

}  // namespace tesmar::cli::app
