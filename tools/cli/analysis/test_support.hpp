// Helpers shared by the analysis tests: load `.dh` text through the front end.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cli/lang/validator.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::analysis::testing {

inline lang::validator::LoadContext helper_context() {
  lang::validator::LoadContext context;
  context.helper_contracts["helper.f"] = {};
  context.helper_contracts["helper.g"] = {};
  return context;
}

// The loaded program; a load error fails the calling test with the diagnostic.
inline lang::ir::Program load(std::string_view source) {
  auto program = lang::validator::load_program({{"ontology/test.dh", std::string(source)}}, helper_context());
  EXPECT_TRUE(program.has_value()) << (program ? "" : program.error().message) << "\n" << source;
  return program ? *program : lang::ir::Program{};
}

inline std::string read_testdata(const std::string& name) {
  return test_support::slurp(std::string(TESMAR_ANALYSIS_TESTDATA) + "/" + name);
}

inline lang::ir::Program load_testdata(const std::string& name) { return load(read_testdata(name)); }

}  // namespace tesmar::cli::analysis::testing
