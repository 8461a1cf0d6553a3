#include "cli/app/redaction.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

TEST(RedactUserError, MasksTheAppsCredentialValues) {
  const fs::path dir = fs::temp_directory_path() / ("tesmar-cli-redaction-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "tesmar.toml") << "app_id = \"demo\"\napp_version = \"0.1.0\"\n\n[resources.http.api]\n"
                                        "base_url = \"https://example.test\"\ncredential_ref = \"TESMAR_CLI_TEST_KEY\"\n";
  ::setenv("TESMAR_CLI_TEST_KEY", "s3cr3t-value", 1);
  EXPECT_EQ(redact_user_error(dir / "sub", "request with s3cr3t-value failed (Bearer abc)"),
            "request with [redacted] failed (Bearer [redacted])");
  // Outside an app only tokens and key-like words are masked.
  EXPECT_EQ(redact_user_error(fs::path("/"), "s3cr3t-value sk-abc"), "s3cr3t-value [redacted]");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tesmar::cli::app
