// The built-in texts of a new app: which starter to write and the ordered files it holds, plus
// the assistant skill text every new app carries. Pure functions; the scaffold command writes
// what they return.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::cli::scaffold {

enum class PatternKind { Sensor, Decision, Chat };

struct ScaffoldFile {
  std::string path;  // relative to the app directory, "/"-separated
  std::string content;
};

struct ScaffoldTemplate {
  struct Basic {};
  struct Agents {
    std::vector<std::string> namespaces;
  };
  struct Pattern {
    PatternKind kind;
  };
  std::variant<Basic, Agents, Pattern> value;
};

std::string render_manifest(std::string_view app_name);

std::vector<ScaffoldFile> files(const ScaffoldTemplate& scaffold_template, std::string_view app_name);

std::string_view skill_text();

// The multi-agent starter: one rule namespace per agent, chained through derived state.
std::vector<ScaffoldFile> agent_files(const std::vector<std::string>& namespaces, std::string_view app_name);

}  // namespace tesmar::cli::scaffold
