#include "cli/app/redaction.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

TEST(RedactUserError, MasksTheAppsCredentialValues) {
  const test_support::TempDir tmp("tesmar-cli-redaction");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "tesmar.toml")
      << "app_id = \"demo\"\napp_version = \"0.1.0\"\n\n[resources.http.api]\n"
         "base_url = \"https://example.test\"\ncredential_ref = \"TESMAR_CLI_TEST_KEY\"\n";
  ::setenv("TESMAR_CLI_TEST_KEY", "s3cr3t-value", 1);
  EXPECT_EQ(redact_user_error(dir / "sub", "request with s3cr3t-value failed (Bearer abc)"),
            "request with [redacted] failed (Bearer [redacted])");
  // Outside an app only tokens and key-like words are masked.
  EXPECT_EQ(redact_user_error(fs::path("/"), "s3cr3t-value sk-abc"), "s3cr3t-value [redacted]");
}

// The error line of the engine itself, end to end: the app's credential value inside a path the
// user named never reaches standard error.
TEST(RedactUserError, TheProgramsErrorLineIsRedacted) {
  const test_support::TempDir tmp("tesmar-cli-redaction-e2e");
  const fs::path dir = tmp / "app";
  fs::copy(TESMAR_EXAMPLE_APP, dir, fs::copy_options::recursive);
  std::ofstream(dir / "tesmar.toml", std::ios::app)
      << "\n[capabilities]\nhttp_clients = [\"e2e\"]\n\n[resources.http.e2e]\n"
         "base_url = \"https://example.test\"\ncredential_ref = \"TESMAR_CLI_E2E_SECRET\"\n";
  ::setenv("TESMAR_CLI_E2E_SECRET", "opensesame", 1);
  ::setenv("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", "1", 1);
  const auto run = test_support::run_program(TESMAR_PROGRAM, {"replay", "/nonexistent/opensesame/x.jsonl"}, dir);
  const std::string output = run.out + run.err;
  EXPECT_NE(run.status, 0);
  EXPECT_NE(output.find("/nonexistent/[redacted]/x.jsonl"), std::string::npos) << output;
  EXPECT_EQ(output.find("opensesame"), std::string::npos) << output;
}

}  // namespace
}  // namespace tesmar::cli::app
