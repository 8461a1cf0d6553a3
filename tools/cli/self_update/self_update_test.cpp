#include "cli/self_update/self_update.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::self_update {
namespace {

TEST(SelfUpdate, FailsOnLinuxWithOrWithoutCheck) {
  for (bool check : {false, true}) {
    auto outcome = execute_self_update_command(check);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(app::message(outcome.error()), "self-update failed: Linux is not supported. Install from source.");
  }
}

TEST(SelfUpdate, OutcomeLines) {
  struct Case {
    UpdateOutcome outcome;
    std::string_view want;
  };
  const Case cases[] = {
      {{"0.4.8", "0.5.0", true}, "Updated tesmar 0.4.8 \u2192 0.5.0"},
      {{"0.4.8", "0.5.0", false}, "Update available: 0.4.8 \u2192 0.5.0 (run `tesmar self-update` to install)"},
      {{"0.4.8", "0.4.8", false}, "Already up to date (0.4.8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_line(c.outcome), c.want);
}

}  // namespace
}  // namespace tesmar::cli::self_update
