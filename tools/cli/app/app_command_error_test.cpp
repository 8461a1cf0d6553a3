#include "cli/app/app_command_error.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::app {
namespace {

struct Case {
  AppCommandError error;
  std::string_view want;
};

TEST(AppCommandError, DisplaysEachCaseAsOneLine) {
  const Case cases[] = {
      {rejected("dev is not available yet"),
       "running shell rejected the command: dev is not available yet"},
      {{AppCommandError::ReadFailed{"p.json", "No such file or directory (os error 2)"}},
       "failed to read p.json: No such file or directory (os error 2)"},
      {{AppCommandError::StoragePathUnreadable{".", "denied"}},
       "failed to read storage path .: denied"},
      {{AppCommandError::ArtifactJsonEncoding{"bad"}}, "failed to encode artifact JSON: bad"},
      {{AppCommandError::UnexpectedResponse{}}, "running shell returned an unexpected response"},
      {{AppCommandError::SelfUpdateFailed{"no"}}, "self-update failed: no"},
      {{AppCommandError::LaunchFailed{"tesmar-studio", "not found"}},
       "failed to launch tesmar-studio: not found"},
      {{AppCommandError::ExitedUnsuccessfully{"tesmar-studio", "exit status: 3"}},
       "tesmar-studio exited unsuccessfully: exit status: 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.error), c.want);
}

}  // namespace
}  // namespace tesmar::cli::app
