#include "cli/entry/entry.hpp"

#include <csignal>
#include <cstdio>
#include <string>

#include "cli/app/redaction.hpp"
#include "cli/cli/parser.hpp"
#include "cli/self_update/self_update.hpp"

namespace tesmar::cli::entry {
namespace {

std::expected<void, app::AppCommandError> run_self_update(const cli::Command::SelfUpdate& command) {
  auto outcome = self_update::execute_self_update_command(command.check);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::printf("%s\n", self_update::outcome_line(*outcome).c_str());
  return {};
}

// One overload per command that has its operation; every other record falls to the
// template, which names the whole command path.
struct Dispatcher {
  const cli::Command& command;

  std::expected<void, app::AppCommandError> operator()(
      const cli::Command::SelfUpdate& self_update) const {
    return run_self_update(self_update);
  }
  template <class Record>
  std::expected<void, app::AppCommandError> operator()(const Record&) const {
    return std::unexpected(app::rejected(cli::command_path(command) + " is not available yet"));
  }
};

// A closed reader of standard output must surface as a failed write, not kill the process.
void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

std::expected<void, app::AppCommandError> dispatch(const cli::Command& command) {
  return std::visit(Dispatcher{command}, command.value);
}

std::expected<void, app::AppCommandError> run(int argc, char** argv) {
  const cli::Cli parsed = cli::parse_command_line(argc, argv);
  return dispatch(parsed.command);
}

int main(int argc, char** argv) {
  ignore_broken_pipes();
  auto outcome = run(argc, argv);
  if (outcome) return 0;
  std::string line = app::redact_user_error(".", app::message(outcome.error()));
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace tesmar::cli::entry
