#include "cli/grammar/help.hpp"

#include <algorithm>
#include <vector>

namespace tesmar::cli::grammar {
namespace {

constexpr std::size_t kWidth = 100;
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

struct Row {
  std::string left;
  std::string right;
};

std::string joined_path(std::span<const std::string_view> path) {
  std::string out;
  for (auto word : path) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string describe(const ArgDef& arg) {
  std::string text(arg.help);
  auto append = [&](std::string part) {
    if (!text.empty()) text += ' ';
    text += part;
  };
  if (arg.has_default) append("[default: " + std::string(arg.default_text) + "]");
  if (arg.type == ValueType::Choice) {
    std::string list;
    for (auto choice : choice_texts(arg)) {
      if (!list.empty()) list += ", ";
      list += choice;
    }
    append("[possible values: " + list + "]");
  }
  return text;
}

// Writes the rows of one section, the right column aligned at `column` and wrapped at the
// page width with a hanging indent.
void write_rows(std::string& out, std::string_view title, const std::vector<Row>& rows, std::size_t column) {
  if (rows.empty()) return;
  out += '\n';
  out += title;
  out += ":\n";
  for (const auto& row : rows) {
    out += row.left;
    if (row.right.empty()) {
      out += '\n';
      continue;
    }
    out.append(column - row.left.size(), ' ');
    std::size_t line = column;
    std::string_view rest = row.right;
    bool first = true;
    while (!rest.empty()) {
      auto blank = rest.find(' ');
      auto word = rest.substr(0, blank);
      if (!first && line + 1 + word.size() > kWidth) {
        out += '\n';
        out.append(column, ' ');
        line = column;
      } else if (!first) {
        out += ' ';
        ++line;
      }
      out += word;
      line += word.size();
      first = false;
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    out += '\n';
  }
}

std::size_t column_for(const std::vector<Row>& rows) {
  std::size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.left.size());
  return widest + 2;
}

}  // namespace

std::string display_name(const ArgDef& arg) {
  switch (arg.form) {
    case ArgForm::Flag:
      return "--" + long_name(arg);
    case ArgForm::Option:
      return "--" + long_name(arg) + " <" + value_name(arg) + ">";
    case ArgForm::Positional:
      if (arg.repeatable) return "[" + value_name(arg) + "]...";
      return "<" + value_name(arg) + ">";
  }
  return std::string(arg.id);
}

std::string usage_line(std::span<const std::string_view> path, const CommandDef& command) {
  std::string out = joined_path(path);
  bool optional_options = false;
  for (const auto& arg : command.args) {
    if (arg.form == ArgForm::Positional) continue;
    if (arg.required) {
      out += ' ' + display_name(arg);
    } else {
      optional_options = true;
    }
  }
  if (optional_options) out += " [OPTIONS]";
  for (const auto& arg : command.args) {
    if (arg.form != ArgForm::Positional) continue;
    if (arg.repeatable) {
      out += " [" + value_name(arg) + "]...";
    } else if (arg.required) {
      out += " <" + value_name(arg) + ">";
    } else {
      out += " [" + value_name(arg) + "]";
    }
  }
  if (!command.subcommands.empty()) {
    out += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return out;
}

std::string render_help(std::span<const std::string_view> path, const CommandDef& command) {
  std::string out;
  if (!command.about.empty()) {
    out += command.about;
    out += "\n\n";
  }
  out += "Usage: " + usage_line(path, command) + "\n";

  std::vector<Row> commands;
  for (const auto& sub : command.subcommands) {
    commands.push_back({"  " + std::string(sub.name), std::string(sub.about)});
  }
  if (!commands.empty()) commands.push_back({"  help", std::string(kHelpAbout)});

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : command.args) {
    if (arg.form == ArgForm::Positional) {
      positionals.push_back({"  " + display_name(arg), describe(arg)});
    } else {
      options.push_back({"      " + display_name(arg), describe(arg)});
    }
  }
  options.push_back({"  -h, --help", "Print help"});
  if (path.size() == 1) options.push_back({"  -V, --version", "Print version"});

  std::vector<Row> all = positionals;
  all.insert(all.end(), options.begin(), options.end());
  const auto column = column_for(all);
  write_rows(out, "Commands", commands, column_for(commands));
  write_rows(out, "Arguments", positionals, column);
  write_rows(out, "Options", options, column);
  return out;
}

std::string render_error(std::span<const std::string_view> path, const CommandDef& command, std::string_view message) {
  std::string out = "error: ";
  out += message;
  out += "\n\nUsage: " + usage_line(path, command) + "\n\nFor more information, try '--help'.\n";
  return out;
}

std::string version_text() { return std::string(kProgramName) + " " + std::string(kVersion) + "\n"; }

}  // namespace tesmar::cli::grammar
