// Runs a built program (the `tesmar` engine, a test writer) the way a user would, in a chosen
// working folder, and hands back its exit status and both output streams.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tesmar::test_support {

struct ProgramOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it; -1 when it did not start
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `cwd` and waits for it. Standard input is the test's own.
ProgramOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd);

}  // namespace tesmar::test_support
