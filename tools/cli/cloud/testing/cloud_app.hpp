// The fixture of the cloud end-to-end tests (test-only): a copy of the basic example app in a
// temporary folder with its own HOME, the hosted-service stand-in, and the built `tesmar` run in
// the app with short cloud time-outs. Every output is checked for the bearer secrets the
// stand-in handed out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud::testing {

class CloudApp : public ::testing::Test {
 protected:
  CloudApp() {
    std::filesystem::copy(TESMAR_EXAMPLE_APP, app_, std::filesystem::copy_options::recursive);
    env_.set("HOME", (root_ / "home").string());
    env_.unset("TESMAR_STUDIO_CONFIG_DIR");
    env_.unset("USERPROFILE");
    env_.unset("TESMAR_RUNTIME_TOKEN");
    env_.set("TESMAR_RUNTIME_CELL_URL", stand_in_.cell_url());
    env_.unset("TESMAR_RUNTIME_URL");
    env_.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "2000");
    env_.set("TESMAR_CLOUD_HTTP_CONNECT_TIMEOUT_MS", "2000");
  }

  // Runs `tesmar` in the app and checks that no output holds a secret of the stand-in (the JSON
  // receipt of a token issue or rotate may show the new runtime token: `allow_runtime_token`).
  test_support::ProgramOutcome run(const std::vector<std::string>& args, bool allow_runtime_token = false) {
    auto outcome = test_support::run_program(TESMAR_PROGRAM, args, app_);
    expect_no_secret(outcome.out, allow_runtime_token);
    expect_no_secret(outcome.err);
    return outcome;
  }

  core::json::Value run_json(std::vector<std::string> args, bool allow_runtime_token = false) {
    args.push_back("--json");
    auto outcome = run(args, allow_runtime_token);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto parsed = core::json::parse(outcome.out);
    EXPECT_TRUE(parsed.has_value()) << outcome.out;
    return parsed ? *parsed : core::json::Value();
  }

  void expect_no_secret(const std::string& text, bool allow_runtime_token = false) const {
    EXPECT_EQ(text.find(stand_in_.session_token()), std::string::npos) << text;
    if (allow_runtime_token) return;
    for (const auto& token : stand_in_.issued_runtime_tokens()) {
      EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
  }

  std::filesystem::path session_path() const { return app_ / ".tesmar" / "cloud" / "session.json"; }
  std::string session_text() const { return test_support::slurp(session_path()); }

  // Signs the app in through the device flow against the stand-in.
  void sign_in_live() {
    auto outcome =
        run({"cloud", "login", "--management-url", stand_in_.management_url(), "--wait", "--timeout-seconds", "10"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }

  HostedStandIn stand_in_;
  ScopedEnvironment env_;
  test_support::TempDir root_{"tesmar-cloud-test"};
  std::filesystem::path app_ = root_ / "app";
};

}  // namespace tesmar::cli::app::cloud::testing
