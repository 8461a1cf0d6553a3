#include "cli/entry/entry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "cli/grammar/parser.hpp"

namespace tesmar::cli::entry {
namespace {

using Words = std::vector<std::string>;

// Every runnable command of the table, with valid values for its required arguments.
struct Runnable {
  std::string path;
  Words words;
};

std::string sample_value(const grammar::ArgDef& arg) {
  switch (arg.type) {
    case grammar::ValueType::Choice:
      return std::string(grammar::choice_texts(arg).front());
    case grammar::ValueType::U16:
    case grammar::ValueType::U32:
    case grammar::ValueType::U64:
      return "1";
    default:
      return "v";
  }
}

void runnable_commands(const grammar::CommandDef& command, Words path, std::vector<Runnable>& out) {
  for (const auto& sub : command.subcommands) {
    Words words = path;
    words.emplace_back(sub.name);
    if (!sub.subcommand_required) {
      Words full = words;
      for (const auto& arg : sub.args) {
        if (!arg.required) continue;
        if (arg.form == grammar::ArgForm::Option) full.push_back("--" + grammar::long_name(arg));
        full.push_back(sample_value(arg));
      }
      std::string joined;
      for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
      out.push_back({joined, full});
    }
    runnable_commands(sub, words, out);
  }
}

TEST(Dispatch, CommandsWithoutOperationSayWhichCommandIsNotAvailable) {
  std::vector<Runnable> commands;
  runnable_commands(grammar::root_command(), {}, commands);
  ASSERT_EQ(commands.size(), 71u);
  for (const auto& [path, words] : commands) {
    // Commands with an operation; the app commands are run end to end in cli/app.
    static const std::set<std::string> kBuilt = {"self-update",
                                                 "observe",
                                                 "activation show",
                                                 "activation promote",
                                                 "lineage fork",
                                                 "stats",
                                                 "gc",
                                                 "replay",
                                                 "run",
                                                 "scaffold",
                                                 "serve",
                                                 "studio serve",
                                                 "studio",
                                                 "dev",
                                                 "export observations",
                                                 "export facts",
                                                 "export projection",
                                                 "export evaluation-package",
                                                 "export verification-bundle",
                                                 "export migration-package",
                                                 "export graph-bundle",
                                                 "export composition-analysis",
                                                 "export benchmark-report",
                                                 "verify",
                                                 "shrink-fixture",
                                                 "fixture template",
                                                 "fixture promote-counterexample",
                                                 "fixture review",
                                                 "fixture migrate-observed-at",
                                                 "agent list",
                                                 "agent inspect",
                                                 "agent trace",
                                                 "agent interface list",
                                                 "agent interface inspect",
                                                 "projection list",
                                                 "projection inspect",
                                                 "audit facts",
                                                 "audit intents",
                                                 "audit attempts",
                                                 "contradiction list",
                                                 "contradiction preview",
                                                 "contradiction resolve",
                                                 "reconcile inspect",
                                                 "reconcile resolve",
                                                 "composition check",
                                                 "composition verify-report",
                                                 "examples list",
                                                 "examples resolve",
                                                 "examples install",
                                                 "examples sync",
                                                 "templates list",
                                                 "templates resolve",
                                                 "templates create",
                                                 "cloud login",
                                                 "cloud select",
                                                 "cloud readiness",
                                                 "cloud deploy",
                                                 "cloud promote",
                                                 "cloud pause",
                                                 "cloud archive",
                                                 "cloud rollback",
                                                 "cloud token issue",
                                                 "cloud token rotate",
                                                 "cloud token revoke",
                                                 "runtime version",
                                                 "cloud observe",
                                                 "cloud status",
                                                 "cloud export",
                                                 "cloud replay-export",
                                                 "cloud verify-status",
                                                 "cloud endpoint-smoke"};
    if (kBuilt.contains(path)) continue;
    auto cli = grammar::parse(words);
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    auto outcome = dispatch(cli->command);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(grammar::command_path(cli->command), path);
    EXPECT_EQ(app::message(outcome.error()), "running shell rejected the command: " + path + " is not available yet");
  }
}

}  // namespace
}  // namespace tesmar::cli::entry
