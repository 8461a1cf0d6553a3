// The built evaluator module as wabt's wasm-objdump sees it: no import section, no custom
// section, and exactly the memory, the five protocol functions and the two layout globals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "evaluator-guest/embedded_module.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

TEST(EvaluatorModuleFile, ExportsTheProtocolAndImportsNothing) {
  if (std::filesystem::file_size(TESMAR_EVALUATOR_GUEST_WASM) == 0)
    GTEST_SKIP() << "built without the wasm32 toolchain";
  if (std::string(TESMAR_WASM_OBJDUMP).empty()) GTEST_SKIP() << "wasm-objdump is not installed";
  tesmar::test_support::TempDir tmp("tesmar-guest-objdump");
  const auto run =
      tesmar::test_support::run_program(TESMAR_WASM_OBJDUMP, {"-x", TESMAR_EVALUATOR_GUEST_WASM}, tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("Import["), std::string::npos) << run.out.substr(0, 2000);
  EXPECT_EQ(run.out.find("Custom:"), std::string::npos);
  std::vector<std::string> exports;
  std::istringstream lines(run.out.substr(run.out.find("Export[")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with(" - ")) {
    exports.push_back(line.substr(line.find("-> \"") + 4, line.rfind('"') - line.find("-> \"") - 4) + " " +
                      line.substr(3, line.find('[') - 3));
  }
  std::sort(exports.begin(), exports.end());
  const std::vector<std::string> want{"__data_end global",
                                      "__heap_base global",
                                      "memory memory",
                                      "tesmar_evaluator_alloc func",
                                      "tesmar_evaluator_dealloc func",
                                      "tesmar_evaluator_entry func",
                                      "tesmar_evaluator_output_len func",
                                      "tesmar_evaluator_output_ptr func"};
  EXPECT_EQ(exports, want);
}

TEST(EvaluatorModuleFile, TheEngineCarriesTheBuiltBytes) {
  const auto embedded = tesmar::evaluator_guest::embedded_evaluator_module();
  EXPECT_EQ(embedded.size(), std::filesystem::file_size(TESMAR_EVALUATOR_GUEST_WASM));
}

}  // namespace
