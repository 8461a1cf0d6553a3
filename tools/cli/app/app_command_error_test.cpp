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
      {rejected("dev is not available yet"), "running shell rejected the command: dev is not available yet"},
      {{AppCommandError::ReadFailed{"p.json", "No such file or directory (os error 2)"}},
       "failed to read p.json: No such file or directory (os error 2)"},
      {{AppCommandError::StoragePathUnreadable{".", "denied"}}, "failed to read storage path .: denied"},
      {{AppCommandError::ArtifactJsonEncoding{"bad"}}, "failed to encode artifact JSON: bad"},
      {{AppCommandError::UnexpectedResponse{}}, "running shell returned an unexpected response"},
      {{AppCommandError::SelfUpdateFailed{"no"}}, "self-update failed: no"},
      {{AppCommandError::Cloud{"run `tesmar cloud login` first"}},
       "cloud command failed: run `tesmar cloud login` first"},
      {{AppCommandError::Scaffold{"scaffold target already exists: ./a"}}, "scaffold target already exists: ./a"},
      {{AppCommandError::LaunchFailed{"tesmar-studio", "not found"}}, "failed to launch tesmar-studio: not found"},
      {{AppCommandError::ExitedUnsuccessfully{"tesmar-studio", "exit status: 3"}},
       "tesmar-studio exited unsuccessfully: exit status: 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.error), c.want);
}

TEST(AppCommandError, DisplaysTheCommandLayerCases) {
  const Case cases[] = {
      {coded(CommandErrorCode::WritePolicyDenied, "x"), "write_policy.denied: x"},
      {{AppCommandError::ActivationStale{"evaluator_digest", "sha256:a", "sha256:b"}},
       "selected activation is stale for evaluator_digest: referenced 'sha256:a', current 'sha256:b'"},
      {{AppCommandError::LowerOntology{"bad"}}, "failed to lower ontology into evaluator IR: bad"},
      {{AppCommandError::StoragePathNotRemoved{"/a", "denied"}}, "failed to remove storage path /a: denied"},
      {{AppCommandError::Manifest{"manifest text"}}, "manifest text"},
      {store_error(shell::store::ObservationStoreError::unknown_lineage("x")), "lineage 'x' does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.error), c.want);
}

TEST(CommandErrorCode, ParsesExactSpellingsOnly) {
  struct ParseCase {
    std::string_view text;
    std::optional<CommandErrorCode> want;
  };
  const ParseCase cases[] = {
      {"lineage.not_found", CommandErrorCode::LineageNotFound},
      {"lineage_not_found", CommandErrorCode::LineageNotFound},
      {"write_policy_denied", CommandErrorCode::WritePolicyDenied},
      {"cloud_managed_effect_runtime_unavailable", CommandErrorCode::CloudManagedEffectRuntimeUnavailable},
      {"E_HOSTED_EVALUATOR_TRAP", CommandErrorCode::HostedEvaluatorTrap},
      {"LINEAGE.NOT_FOUND", std::nullopt},
      {" lineage.not_found", std::nullopt},
      {"e_hosted_evaluator_trap", std::nullopt},
      {"run.max_rounds", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_error_code(c.text), c.want) << c.text;
  for (std::size_t i = 0; i < kCommandErrorCodeCount; ++i) {
    const auto code = static_cast<CommandErrorCode>(i);
    EXPECT_EQ(parse_command_error_code(as_str(code)), code);
  }
  EXPECT_EQ(as_str(CommandErrorCode::RunMaxEffectsExceeded), "run.max_effects_exceeded");
}

TEST(CommandErrorCode, TravelsWithCodedErrorsAndFourStoreKinds) {
  EXPECT_EQ(error_code(coded(CommandErrorCode::AgentInvalid, "a: b")), CommandErrorCode::AgentInvalid);
  EXPECT_EQ(error_code(store_error(shell::store::ObservationStoreError::unknown_lineage("x"))),
            CommandErrorCode::LineageNotFound);
  EXPECT_EQ(error_code(rejected("lineage.not_found: no")), std::nullopt);
  EXPECT_EQ(error_code(AppCommandError{AppCommandError::Manifest{"projection.invalid: bad"}}),
            CommandErrorCode::ProjectionInvalid);
}

}  // namespace
}  // namespace tesmar::cli::app
