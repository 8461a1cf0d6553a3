#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "studio/cli_shim/cli_shim.hpp"

namespace tesmar::studio::cli_shim {
namespace {

namespace fs = std::filesystem;

struct ShimFixture : ::testing::Test {
  fs::path dir;
  fs::path source;
  fs::path target;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("tesmar-shim-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
    source = dir / "app" / "tesmar-shim";
    write_script(source, "tesmar-cli-shim com.tesmar.studio v1");
    target = dir / "bin" / "tesmar";
    setenv("TESMAR_CLI_SHIM_PATH", ("  " + target.string() + " ").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TESMAR_CLI_SHIM_PATH");
    fs::remove_all(dir);
  }
  static void write_script(const fs::path& p, const std::string& answer) {
    {
      std::ofstream out(p);
      out << "#!/bin/sh\nif [ \"$1\" = \"--tesmar-shim-info\" ]; then echo '" << answer << "'; exit 0; fi\nexit 3\n";
    }
    fs::permissions(p, fs::perms(0755));
  }
  static PrivilegedRunner refusing() {
    return [](const std::string&) -> std::expected<void, CLIShimError> {
      ADD_FAILURE() << "no privileges should be asked for";
      return {};
    };
  }
  static std::string text_of(const ActionResult& r) {
    if (auto* ok = std::get_if<ActionSuccess>(&r)) return ok->text;
    return std::get<std::string>(r);
  }
};

TEST_F(ShimFixture, TargetPathOverrideIsTrimmedAndBlanksMeanUnset) {
  EXPECT_EQ(default_target_path(), target);
  setenv("TESMAR_CLI_SHIM_PATH", "   ", 1);
  EXPECT_EQ(default_target_path(), fs::path("/usr/local/bin/tesmar"));
}

TEST_F(ShimFixture, InstallRepairUninstallRoundTrip) {
  EXPECT_EQ(status().state, CLIShimState::NotInstalled);
  auto installed = perform_action_with_source(CLIShimAction::Install, source, refusing());
  ASSERT_TRUE(std::holds_alternative<ActionSuccess>(installed)) << text_of(installed);
  EXPECT_EQ(text_of(installed), "Installed Tesmar CLI at " + target.string() + ".");
  EXPECT_EQ(std::get<ActionSuccess>(installed).status.state, CLIShimState::Installed);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(text_of(perform_action_with_source(CLIShimAction::Install, source, refusing())),
            "Installed Tesmar CLI at " + target.string() + ".");
  EXPECT_EQ(text_of(perform_action_with_source(CLIShimAction::Repair, source, refusing())),
            "Repaired Tesmar CLI at " + target.string() + ".");
  EXPECT_EQ(text_of(perform_action_with_source(CLIShimAction::Uninstall, {}, refusing())),
            "Uninstalled Tesmar CLI from " + target.string() + ".");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(text_of(perform_action_with_source(CLIShimAction::Uninstall, {}, refusing())),
            "Tesmar CLI is already uninstalled.");
}

TEST_F(ShimFixture, AnotherFileAtTheTargetIsNeverTouched) {
  fs::create_directories(target.parent_path());
  { std::ofstream(target) << "not a program\n"; }
  EXPECT_EQ(status().state, CLIShimState::DifferentExecutable);
  auto install = perform_action_with_source(CLIShimAction::Install, source, refusing());
  EXPECT_EQ(std::get<std::string>(install),
            target.string() +
                " exists but is not the Tesmar Studio CLI shim. Move it aside before installing the Tesmar shim.");
  auto uninstall = perform_action_with_source(CLIShimAction::Uninstall, {}, refusing());
  EXPECT_EQ(std::get<std::string>(uninstall),
            target.string() + " exists but is not the Tesmar Studio CLI shim. Uninstall left it untouched.");
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(ShimFixture, SourceCopyMustAnswerTheIdentityLine) {
  write_script(source, "something else");
  auto r = perform_action_with_source(CLIShimAction::Install, source, refusing());
  EXPECT_EQ(std::get<std::string>(r),
            "The Tesmar CLI shim at " + source.string() + " is not executable. Reinstall or repair Tesmar Studio.");
}

TEST(CliShim, PrivilegedCopyCommandAndQuoting) {
  std::string seen;
  PrivilegedRunner record = [&](const std::string& c) -> std::expected<void, CLIShimError> {
    seen = c;
    return {};
  };
  CLIShimError required{CLIShimError::Kind::AdministratorRequired, "/usr/local/bin/tesmar"};
  ASSERT_TRUE(install_with_administrator_authorization(required, "/opt/Tesmar Studio/it's/tesmar-shim",
                                                       "/usr/local/bin/tesmar", record));
  EXPECT_EQ(seen,
            "mkdir -p '/usr/local/bin' && install -m 755 '/opt/Tesmar Studio/it'\\''s/tesmar-shim' "
            "'/usr/local/bin/tesmar'");
  CLIShimError io{CLIShimError::Kind::Io, "disk full"};
  EXPECT_EQ(install_with_administrator_authorization(io, "a", "b", record).error(), io);
  EXPECT_EQ(shell_quoted("plain"), "'plain'");
}

TEST(CliShim, OnlyTheDefaultLocationAsksForRights) {
  auto denied = std::make_error_code(std::errc::permission_denied);
  EXPECT_EQ(install_error("/usr/local/bin/tesmar", denied).kind, CLIShimError::Kind::AdministratorRequired);
  EXPECT_EQ(install_error("/opt/bin/tesmar", denied).kind, CLIShimError::Kind::Io);
  EXPECT_EQ(message(CLIShimError{CLIShimError::Kind::AdministratorRequired, "/usr/local/bin/tesmar"}),
            "Installing or removing the Tesmar CLI at /usr/local/bin/tesmar requires administrator authorization.");
}

}  // namespace
}  // namespace tesmar::studio::cli_shim
