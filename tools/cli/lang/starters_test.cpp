// The ontologies that the scaffold starters and the built-in templates write load cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/lang/ir_json.hpp"
#include "cli/lang/test_support.hpp"
#include "cli/lang/validator.hpp"

namespace tesmar::cli::lang::validator {
namespace {

namespace fs = std::filesystem;

std::vector<SourceFile> read_ontology(const std::string& app) {
  const fs::path root = fs::path(TESMAR_LANG_TESTDATA) / "starters" / app;
  std::vector<SourceFile> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root / "ontology")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".dh") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources.push_back({fs::relative(entry.path(), root).generic_string(), text.str()});
  }
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return sources;
}

struct Starter {
  std::string app;
  std::vector<MapperAcceptanceClass> classes;
  std::size_t relations;
  std::size_t rules;
  std::size_t invariants;
};

TEST(StarterOntologies, LoadWithoutDiagnostic) {
  const MapperAcceptanceClass reply{
      "llm.assistant_reply_result", {"proposal.assistant_reply_suggested"}, RelayNamespace::Proposal};
  const std::vector<Starter> starters = {
      {"basic", {}, 3, 2, 1},
      {"sensor", {{"sensor.reading", {"candidate.sensor_value_reported"}, RelayNamespace::Candidate}}, 5, 3, 0},
      {"decision", {{"llm.decision_result", {"proposal.action_suggested"}, RelayNamespace::Proposal}}, 5, 3, 0},
      {"chat", {reply}, 12, 8, 0},
      {"agents", {}, 8, 7, 3},
      {"live-chat", {reply}, 10, 7, 0},
  };
  for (const auto& s : starters) {
    LoadContext context;
    context.acceptance_classes = s.classes;
    context.helper_contracts["helper.normalize_email"] = {};
    const auto sources = read_ontology(s.app);
    ASSERT_FALSE(sources.empty()) << s.app;
    auto program = load_program(sources, context);
    ASSERT_TRUE(program.has_value()) << s.app << ": " << diagnostics::message(program.error());
    EXPECT_EQ(program->relations.size(), s.relations) << s.app;
    EXPECT_EQ(program->rules.size(), s.rules) << s.app;
    EXPECT_EQ(program->invariants.size(), s.invariants) << s.app;
    // Their JSON form reads back to the same bytes, compact and pretty.
    for (const auto layout : {core::json::Layout::Compact, core::json::Layout::Pretty}) {
      const std::string first = ir::to_json(*program, layout);
      auto read = ir::program_from_json(first);
      ASSERT_TRUE(read.has_value()) << s.app << ": " << core::json::message(read.error());
      EXPECT_EQ(ir::to_json(*read, layout), first) << s.app;
      EXPECT_TRUE(validate_program(*read, context).has_value()) << s.app;
    }
  }
}

TEST(StarterOntologies, BasicStarterNeedsItsHelper) {
  auto program = load_program(read_ontology("basic"), LoadContext{});
  ASSERT_FALSE(program.has_value());
  EXPECT_EQ(diagnostics::message(program.error()),
            "ontology/rules.dh:9:22: E2301: helper.normalize_email is not declared");
}

}  // namespace
}  // namespace tesmar::cli::lang::validator
