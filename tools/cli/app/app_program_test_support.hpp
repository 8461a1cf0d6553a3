// The fixture of the end-to-end tests of the app commands: a copy of the basic example app in a
// temporary folder, the built `tesmar` program run in it (or in a folder of the test's choice),
// and readers of the JSON that the program prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::testing {

using Outcome = test_support::ProgramOutcome;
using core::json::Value;

class App : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy(TESMAR_EXAMPLE_APP, dir_, std::filesystem::copy_options::recursive); }

  // Runs `tesmar` with `args` in `cwd`, the app directory when none is given.
  Outcome run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    return test_support::run_program(TESMAR_PROGRAM, args, cwd.empty() ? dir_ : cwd);
  }

  // Runs a command that must succeed with a JSON document on standard output.
  Value run_json(const std::vector<std::string>& args) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    auto parsed = core::json::parse(o.out);
    EXPECT_TRUE(parsed.has_value()) << o.out;
    return parsed ? *parsed : Value();
  }

  void write(const std::string& relative, const std::string& text) { test_support::write_file(dir_ / relative, text); }

  test_support::TempDir root_{"tesmar-app-test"};
  std::filesystem::path dir_ = root_ / "app";
};

inline std::string text(const Value& v, const char* key) { return v.as_object().at(key).as_string(); }
inline std::uint64_t number(const Value& v, const char* key) { return v.as_object().at(key).as_u64().value_or(~0ull); }
inline bool flag(const Value& v, const char* key) { return v.as_object().at(key).as_bool(); }

}  // namespace tesmar::cli::app::testing
