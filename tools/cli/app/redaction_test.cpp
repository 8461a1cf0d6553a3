#include "cli/app/redaction.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

TEST(RedactUserError, MasksTheAppsCredentialValues) {
  const fs::path dir = fs::temp_directory_path() / ("tesmar-cli-redaction-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "tesmar.toml")
      << "app_id = \"demo\"\napp_version = \"0.1.0\"\n\n[resources.http.api]\n"
         "base_url = \"https://example.test\"\ncredential_ref = \"TESMAR_CLI_TEST_KEY\"\n";
  ::setenv("TESMAR_CLI_TEST_KEY", "s3cr3t-value", 1);
  EXPECT_EQ(redact_user_error(dir / "sub", "request with s3cr3t-value failed (Bearer abc)"),
            "request with [redacted] failed (Bearer [redacted])");
  // Outside an app only tokens and key-like words are masked.
  EXPECT_EQ(redact_user_error(fs::path("/"), "s3cr3t-value sk-abc"), "s3cr3t-value [redacted]");
  fs::remove_all(dir);
}

// The error line of the engine itself, end to end: the app's credential value inside a path the
// user named never reaches standard error.
TEST(RedactUserError, TheProgramsErrorLineIsRedacted) {
  const fs::path dir = fs::temp_directory_path() / ("tesmar-cli-redaction-e2e-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::copy(TESMAR_EXAMPLE_APP, dir, fs::copy_options::recursive);
  std::ofstream(dir / "tesmar.toml", std::ios::app)
      << "\n[capabilities]\nhttp_clients = [\"e2e\"]\n\n[resources.http.e2e]\n"
         "base_url = \"https://example.test\"\ncredential_ref = \"TESMAR_CLI_E2E_SECRET\"\n";
  ::setenv("TESMAR_CLI_E2E_SECRET", "opensesame", 1);
  ::setenv("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", "1", 1);
  const std::string command =
      "cd '" + dir.string() + "' && '" + TESMAR_PROGRAM + "' replay /nonexistent/opensesame/x.jsonl 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("/nonexistent/[redacted]/x.jsonl"), std::string::npos) << output;
  EXPECT_EQ(output.find("opensesame"), std::string::npos) << output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tesmar::cli::app
