// Helpers shared by the evaluator's tests: fixture files and reading programs that must read.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/evaluator/ontology_json.hpp"

namespace tesmar::shell::evaluator::testing {

inline std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(TESMAR_EVALUATOR_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline OntologyProgram program_ok(std::string_view text) {
  auto program = program_from_json(text);
  EXPECT_TRUE(program.has_value()) << (program ? "" : json::message(program.error()));
  return program ? *program : OntologyProgram{};
}

}  // namespace tesmar::shell::evaluator::testing
