#include "test_support/program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "test_support/temp_dir.hpp"

extern char** environ;

namespace tesmar::test_support {

ProgramOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd) {
  // The streams go to files rather than pipes, so that a program writing much to both never
  // blocks on a full pipe while the test waits for it.
  const TempDir streams("tesmar-program-streams");
  const auto out_path = streams / "out";
  const auto err_path = streams / "err";

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  ProgramOutcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = slurp(out_path);
  outcome.err = slurp(err_path);
  return outcome;
}

}  // namespace tesmar::test_support
