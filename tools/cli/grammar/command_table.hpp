// The command tree of `tesmar`: one constant table of command definitions and their
// arguments. The parser, the help printer, the record reader and the tests all work from
// this table, so a command or an option is added in exactly one place (plus its record
// field in records.hpp). Long names and value names are derived from the id unless the
// entry spells them out.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli::grammar {

inline constexpr std::string_view kProgramName = "tesmar";
inline constexpr std::string_view kVersion = "0.4.8-preview.11";

// The accepted texts of each value choice, in the order of its enumeration (records.hpp).
inline constexpr std::string_view kRunUntilChoices = "quiescent";
inline constexpr std::string_view kReconcileSessionChoices = "latest";
inline constexpr std::string_view kReconcileResolutionChoices = "succeeded failed retry";
inline constexpr std::string_view kContradictionDecisionChoices = "accept-assertion accept-retraction defer";
inline constexpr std::string_view kFixturePersonaChoices = "developer risk-leader auditor";
inline constexpr std::string_view kFixtureTemplateKindChoices =
    "happy-path contradiction-path policy-bypass human-review multi-agent";

enum class ArgForm { Positional, Option, Flag };

// What a value must look like. Text is any UTF-8 string (the empty one included); a path is
// any non-empty byte string; the numbers are plain decimal digits within range.
enum class ValueType { Text, Path, U16, U32, U64, Choice, Bool };

struct ArgDef {
  std::string_view id;
  ArgForm form = ArgForm::Option;
  ValueType type = ValueType::Text;
  std::string_view long_name{};   // empty: the id with '_' turned into '-'
  std::string_view value_name{};  // empty: the id in upper case
  std::string_view default_text{};
  bool has_default = false;
  bool required = false;
  // An option appends one value per occurrence; a positional takes every remaining word.
  bool repeatable = false;
  std::string_view choices{};    // the accepted texts of a value choice, separated by blanks
  std::string_view conflicts{};  // ids of this command's arguments that exclude this one
  std::string_view alias{};      // a hidden long name accepted in place of the long name
  std::string_view help{};

  constexpr ArgDef required_arg() const {
    auto a = *this;
    a.required = true;
    return a;
  }
  constexpr ArgDef defaults_to(std::string_view text) const {
    auto a = *this;
    a.default_text = text;
    a.has_default = true;
    return a;
  }
  constexpr ArgDef typed_as(std::string_view long_name_text) const {
    auto a = *this;
    a.long_name = long_name_text;
    return a;
  }
  constexpr ArgDef shown_as(std::string_view value_name_text) const {
    auto a = *this;
    a.value_name = value_name_text;
    return a;
  }
  constexpr ArgDef repeated() const {
    auto a = *this;
    a.repeatable = true;
    return a;
  }
  constexpr ArgDef conflicts_with(std::string_view ids) const {
    auto a = *this;
    a.conflicts = ids;
    return a;
  }
  constexpr ArgDef also_typed_as(std::string_view alias_text) const {
    auto a = *this;
    a.alias = alias_text;
    return a;
  }
  constexpr ArgDef described(std::string_view text) const {
    auto a = *this;
    a.help = text;
    return a;
  }
};

constexpr ArgDef option(std::string_view id, ValueType type = ValueType::Text) {
  return ArgDef{.id = id, .form = ArgForm::Option, .type = type};
}
constexpr ArgDef choice_option(std::string_view id, std::string_view choices) {
  return ArgDef{.id = id, .form = ArgForm::Option, .type = ValueType::Choice, .choices = choices};
}
constexpr ArgDef flag(std::string_view id) { return ArgDef{.id = id, .form = ArgForm::Flag, .type = ValueType::Bool}; }
constexpr ArgDef positional(std::string_view id, ValueType type = ValueType::Text) {
  return ArgDef{.id = id, .form = ArgForm::Positional, .type = type, .required = true};
}
constexpr ArgDef choice_positional(std::string_view id, std::string_view choices) {
  return ArgDef{.id = id, .form = ArgForm::Positional, .type = ValueType::Choice, .required = true, .choices = choices};
}

struct CommandDef {
  std::string_view name;
  std::span<const ArgDef> args{};
  std::span<const CommandDef> subcommands{};
  // A group: needs one of its subcommands and prints its help when given none.
  bool subcommand_required = false;
  std::string_view about{};
};

// The root command "tesmar" with the whole tree below it.
const CommandDef& root_command();

// Derived names: "--" is not part of the long name; the value name is what help shows.
std::string long_name(const ArgDef& arg);
std::string value_name(const ArgDef& arg);
// The blank-separated lists of an entry, split.
std::vector<std::string_view> choice_texts(const ArgDef& arg);
std::vector<std::string_view> conflict_ids(const ArgDef& arg);
std::vector<std::string_view> split_blanks(std::string_view list);

const CommandDef* find_subcommand(const CommandDef& command, std::string_view name);

}  // namespace tesmar::cli::grammar
