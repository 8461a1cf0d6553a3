// libFuzzer target over the whole front end: lexing, parsing and loading arbitrary bytes must
// give a program or one diagnostic, never a crash. Inputs holding a NUL byte are split there
// into two sources, so that merging and cross-file checks are exercised too. A program that
// loads must write, read back and write again to the same JSON bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/lang/ir_json.hpp"
#include "cli/lang/validator.hpp"

using namespace tesmar::cli::lang;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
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
