#include "cli/grammar/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cli/grammar/help.hpp"
#include "cli/grammar/text.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::grammar {
namespace {

Matches fresh_matches(const CommandDef& command) {
  Matches m;
  m.command = &command;
  m.values.resize(command.args.size());
  m.given.resize(command.args.size(), false);
  return m;
}

int find_long(const CommandDef& command, std::string_view name) {
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const auto& arg = command.args[i];
    if (arg.form == ArgForm::Positional) continue;
    if (long_name(arg) == name || (!arg.alias.empty() && arg.alias == name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The closest of `candidates` to a mistyped word: one it abbreviates or one within two
// edits (the latter only for words long enough that such a guess means something).
std::string_view closest(std::string_view typed, const std::vector<std::string_view>& candidates) {
  std::string_view best;
  std::size_t best_score = 0;
  for (auto candidate : candidates) {
    const std::size_t score = edit_distance(typed, candidate);
    const bool abbreviates = !typed.empty() && candidate.starts_with(typed);
    if (!abbreviates && (typed.size() < 3 || score > 2)) continue;
    if (best.empty() || score < best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

std::string unrecognized_subcommand(const CommandDef& command, std::string_view word) {
  std::string message = "unrecognized subcommand '" + display_text(word) + "'";
  std::vector<std::string_view> names;
  for (const auto& sub : command.subcommands) names.push_back(sub.name);
  if (auto tip = closest(word, names); !tip.empty()) {
    message += "\n\n  tip: a similar subcommand exists: '" + std::string(tip) + "'";
  }
  return message;
}

std::string unexpected_option(const CommandDef& command, std::string_view word, std::string_view name) {
  std::string message = "unexpected argument '" + display_text(word) + "' found";
  std::vector<std::string> longs;
  for (const auto& arg : command.args) {
    if (arg.form != ArgForm::Positional) longs.push_back(long_name(arg));
  }
  longs.push_back("help");
  std::vector<std::string_view> views(longs.begin(), longs.end());
  if (auto tip = closest(name, views); !tip.empty()) {
    message += "\n\n  tip: a similar argument exists: '--" + std::string(tip) + "'";
  }
  return message;
}

template <class Int>
std::expected<void, std::string> check_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // Digits only: a sign, a blank or a fraction is refused, "+5" included.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid digit found in string");
  }
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(display_text(text) + " is not in 0..=" + std::to_string(std::numeric_limits<Int>::max()));
  }
  return {};
}

// Checks one value against its argument's type; the message names the value and argument.
std::expected<void, std::string> check_value(const ArgDef& arg, std::string_view value) {
  auto invalid = [&](std::string_view why) {
    return std::unexpected("invalid value '" + display_text(value) + "' for '" + display_name(arg) +
                           "': " + std::string(why));
  };
  switch (arg.type) {
    case ValueType::Bool:
      return {};
    case ValueType::Text:
      if (!core::text::is_valid_utf8(value)) return invalid("invalid UTF-8 was detected");
      return {};
    case ValueType::Path:
      if (value.empty()) return invalid("a path may not be empty");
      return {};
    case ValueType::U16:
      if (auto r = check_unsigned<std::uint16_t>(value); !r) return invalid(r.error());
      return {};
    case ValueType::U32:
      if (auto r = check_unsigned<std::uint32_t>(value); !r) return invalid(r.error());
      return {};
    case ValueType::U64:
      if (auto r = check_unsigned<std::uint64_t>(value); !r) return invalid(r.error());
      return {};
    case ValueType::Choice: {
      auto choices = choice_texts(arg);
      if (std::find(choices.begin(), choices.end(), value) != choices.end()) return {};
      std::string list;
      for (auto choice : choices) {
        if (!list.empty()) list += ", ";
        list += choice;
      }
      return std::unexpected("invalid value '" + display_text(value) + "' for '" + display_name(arg) +
                             "'\n  [possible values: " + list + "]");
    }
  }
  return {};
}

bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// One command level while its words are being matched.
struct Level {
  Matches* matches;
  std::size_t next_positional = 0;
  std::vector<std::size_t> order{};  // arguments in the order of their first occurrence
};

std::expected<void, std::string> take_value(Level& level, std::size_t index, std::string value) {
  const auto& arg = level.matches->command->args[index];
  if (level.matches->given[index] && !arg.repeatable) {
    return std::unexpected("the argument '" + display_name(arg) + "' cannot be used multiple times");
  }
  if (auto checked = check_value(arg, value); !checked) return std::unexpected(checked.error());
  if (!level.matches->given[index]) {
    level.matches->given[index] = true;
    level.order.push_back(index);
  }
  level.matches->values[index].push_back(std::move(value));
  return {};
}

// After a level's words: conflicts, then required arguments, then defaults.
std::expected<void, std::string> finish_level(Level& level) {
  auto& m = *level.matches;
  const auto& args = m.command->args;
  for (std::size_t a = 0; a < level.order.size(); ++a) {
    for (std::size_t b = a + 1; b < level.order.size(); ++b) {
      const auto& first = args[level.order[a]];
      const auto& second = args[level.order[b]];
      auto excludes = [](const ArgDef& x, const ArgDef& y) {
        auto ids = conflict_ids(x);
        return std::find(ids.begin(), ids.end(), y.id) != ids.end();
      };
      if (excludes(first, second) || excludes(second, first)) {
        return std::unexpected("the argument '" + display_name(first) + "' cannot be used with '" +
                               display_name(second) + "'");
      }
    }
  }
  std::string missing;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].required && !m.given[i]) missing += "\n  " + display_name(args[i]);
  }
  if (!missing.empty()) {
    return std::unexpected("the following required arguments were not provided:" + missing);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (m.given[i]) continue;
    if (args[i].has_default) {
      if (auto checked = check_value(args[i], args[i].default_text); !checked) {
        return std::unexpected("internal error: the default of '" + std::string(args[i].id) +
                               "' does not parse: " + checked.error());
      }
      m.values[i].emplace_back(args[i].default_text);
    } else if (args[i].form == ArgForm::Flag) {
      m.values[i].emplace_back("false");
    }
  }
  return {};
}

// "help [path...]": the help of the named command below `command`.
ParseExit help_request(std::vector<std::string_view> path, const CommandDef& command,
                       std::span<const std::string> words) {
  const CommandDef* target = &command;
  for (const auto& word : words) {
    if (word == "help") break;
    const CommandDef* sub = find_subcommand(*target, word);
    if (sub == nullptr) {
      return {2, render_error(path, *target, unrecognized_subcommand(*target, word))};
    }
    target = sub;
    path.push_back(sub->name);
  }
  return {0, render_help(path, *target)};
}

}  // namespace

std::expected<Matches, ParseExit> match_command_line(std::span<const std::string> args) {
  const CommandDef& root = root_command();
  Matches top = fresh_matches(root);
  Level level{.matches = &top};
  std::vector<std::string_view> path{root.name};
  bool only_positionals = false;

  auto fail = [&](const std::string& message) {
    return std::unexpected(ParseExit{2, render_error(path, *level.matches->command, message)});
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const CommandDef& command = *level.matches->command;
    if (!only_positionals) {
      if (word == "--") {
        only_positionals = true;
        continue;
      }
      if (word == "--help" || word == "-h") {
        return std::unexpected(ParseExit{0, render_help(path, command)});
      }
      if (path.size() == 1 && (word == "--version" || word == "-V")) {
        return std::unexpected(ParseExit{0, version_text()});
      }
      if (word.starts_with("--")) {
        const auto equals = word.find('=');
        const std::string_view typed = std::string_view(word).substr(0, equals);
        const std::string_view name = typed.substr(2);
        const int index = find_long(command, name);
        if (index < 0) return fail(unexpected_option(command, typed, name));
        const auto& arg = command.args[static_cast<std::size_t>(index)];
        std::string value;
        if (arg.form == ArgForm::Flag) {
          if (equals != std::string::npos) {
            return fail("unexpected value '" + display_text(word.substr(equals + 1)) + "' for '" + display_name(arg) +
                        "' found; no more were expected");
          }
          value = "true";
        } else if (equals != std::string::npos) {
          value = word.substr(equals + 1);
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
          value = args[++i];
        } else {
          return fail("a value is required for '" + display_name(arg) + "' but none was supplied");
        }
        if (auto taken = take_value(level, static_cast<std::size_t>(index), std::move(value)); !taken) {
          return fail(taken.error());
        }
        continue;
      }
      if (looks_like_option(word)) {
        return fail("unexpected argument '" + display_text(word) + "' found");
      }
      if (!command.subcommands.empty()) {
        if (const CommandDef* sub = find_subcommand(command, word)) {
          if (auto finished = finish_level(level); !finished) return fail(finished.error());
          level.matches->subcommand = std::make_unique<Matches>(fresh_matches(*sub));
          level = Level{.matches = level.matches->subcommand.get()};
          path.push_back(sub->name);
          continue;
        }
        if (word == "help") return std::unexpected(help_request(path, command, args.subspan(i + 1)));
      }
    }
    // A positional value.
    std::size_t index = level.next_positional;
    while (index < command.args.size() && command.args[index].form != ArgForm::Positional) {
      ++index;
    }
    if (index >= command.args.size()) {
      if (!command.subcommands.empty() && !only_positionals) {
        return fail(unrecognized_subcommand(command, word));
      }
      return fail("unexpected argument '" + display_text(word) + "' found");
    }
    if (auto taken = take_value(level, index, word); !taken) return fail(taken.error());
    level.next_positional = command.args[index].repeatable ? index : index + 1;
  }

  const CommandDef& last = *level.matches->command;
  if (last.subcommand_required) {
    // A group given no subcommand shows its help, as an error.
    return std::unexpected(ParseExit{2, render_help(path, last)});
  }
  if (auto finished = finish_level(level); !finished) return fail(finished.error());
  return top;
}

std::expected<Cli, ParseExit> parse(std::span<const std::string> args) {
  auto matches = match_command_line(args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  auto cli = from_matches(*matches);
  if (!cli) {
    const std::string_view root_path[] = {root_command().name};
    return std::unexpected(ParseExit{2, render_error(root_path, root_command(), cli.error().message)});
  }
  return std::move(*cli);
}

Cli parse_command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto cli = parse(args);
  if (cli) return std::move(*cli);
  std::FILE* stream = cli.error().status == 0 ? stdout : stderr;
  std::fwrite(cli.error().text.data(), 1, cli.error().text.size(), stream);
  std::fflush(stream);
  std::exit(cli.error().status);
}

}  // namespace tesmar::cli::grammar
