// libFuzzer target over the whole front end: lexing, parsing and loading arbitrary bytes must
// give a program or one diagnostic, never a crash. Inputs holding a NUL byte are split there
// into two sources, so that merging and cross-file checks are exercised too. A program that
// loads must write, read back and write again to the same JSON bytes. Inputs that look like JSON
// are also read as a program and as a clause.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/lang/ir_json.hpp"
#include "cli/lang/validator.hpp"

using namespace tesmar::cli::lang;

namespace {

// The same bytes read as program JSON: refused with an error or read into a program whose
// compact text is stable from then on.
void read_as_program_json(std::string_view input) {
  if (auto clause = ir::clause_from_json(input)) {
    const std::string first = ir::to_json(*clause);
    auto again = ir::clause_from_json(first);
    if (!again || ir::to_json(*again) != first) __builtin_trap();
  }
  auto program = ir::program_from_json(input);
  if (!program) return;
  const std::string first = ir::to_json(*program);
  auto again = ir::program_from_json(first);
  if (!again || ir::to_json(*again) != first) __builtin_trap();
  (void)validator::validate_program(*program, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && (input.front() == '{' || input.front() == '[')) read_as_program_json(input);
  std::vector<validator::SourceFile> sources;
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) {
    sources.push_back({"ontology/a.dh", std::string(input)});
  } else {
    sources.push_back({"ontology/a.dh", std::string(input.substr(0, split))});
    sources.push_back({"ontology/b.dh", std::string(input.substr(split + 1))});
  }
  validator::LoadContext context;
  context.acceptance_classes.push_back(
      {"llm.result", {"source.llm", "proposal.reply"}, validator::RelayNamespace::Proposal});
  context.acceptance_classes.push_back({"sensor.reading", {"candidate."}, validator::RelayNamespace::Candidate});
  context.helper_contracts["helper.f"] = {};
  context.helper_contracts["helper.normalize_email"] = {};
  context.helper_contracts["helper.g"] = validator::HelperContract{false, true};
  context.review_routing_intents.insert("intent.review");
  auto program = validator::load_program(sources, context);
  if (!program) {
    const std::string text = diagnostics::message(program.error());
    if (text.empty()) __builtin_trap();
    return 0;
  }
  // A loaded program's JSON form reads back to the same bytes.
  const std::string first = ir::to_json(*program);
  auto read = ir::program_from_json(first);
  if (!read || ir::to_json(*read) != first) __builtin_trap();
  return 0;
}
