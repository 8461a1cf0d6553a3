// Feeds arbitrary bytes to the evaluator's readers. A program that reads is compiled and, when
// it compiles, evaluated over no atoms; its clauses must write and read back to the same text.
// A checkpoint state that reads must write and read back to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/evaluator/ontology_json.hpp"
#include "shell/evaluator/runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::evaluator;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto program = program_from_json(text)) {
    for (const auto& rule : program->rules) {
      for (const auto& clause : rule.body) {
        const std::string written = to_json(clause);
        auto again = clause_from_json(written);
        if (!again || to_json(*again) != written) std::abort();
      }
    }
    if (auto runtime = EvaluatorRuntime::compile_with_rule_shapes(*program)) {
      auto result = runtime->evaluate(EvaluatorCheckpointState{});
      if (!result) (void)message(result.error());
    }
  }
  if (auto state = EvaluatorCheckpointState::from_json(text)) {
    auto again = EvaluatorCheckpointState::from_json(state->to_json());
    if (!again || again->to_json() != state->to_json()) std::abort();
    state->canonicalize();
    (void)state->revision_digest();
  }
  return 0;
}
