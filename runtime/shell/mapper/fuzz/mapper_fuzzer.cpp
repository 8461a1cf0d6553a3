// libFuzzer target: the input is a mapper script. It is compiled with small limits (its contract
// function runs), given an atom type contract, and invoked on one observation; the export's
// bytes and digest are taken. Any script must end in an export or one mapper error, never in a
// crash, a leak or a hang. Seeds: runtime/shell/mapper/testdata/*.rhai.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/mapper/mapper_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell;
  using namespace tesmar::shell::mapper;
  if (size > 4096) return 0;
  MapperResourceLimits limits;
  limits.max_operations = 20000;
  limits.max_string_size = 4096;
  limits.max_array_size = 1024;
  limits.max_expr_depth = 64;
  limits.timeout = std::chrono::seconds(1);
  auto runtime =
      MapperRuntime::compile("mappings/fuzz.rhai", std::string_view(reinterpret_cast<const char*>(data), size), limits);
  if (!runtime) {
    (void)message(runtime.error());
    return 0;
  }
  evaluator::OntologyProgram program;
  for (const char* name : {"source.item", "candidate.item", "proposal.item"}) {
    evaluator::OntologyRelationDecl decl;
    decl.name = name;
    decl.origin = evaluator::OntologyRelationOrigin::Atom;
    decl.mapper_populated = true;
    decl.fields = {{"atom_id", evaluator::OntologyScalarType::Text}, {"id", evaluator::OntologyScalarType::Text},
                   {"n", evaluator::OntologyScalarType::Int},        {"x", evaluator::OntologyScalarType::Float},
                   {"ok", evaluator::OntologyScalarType::Bool},      {"at", evaluator::OntologyScalarType::Timestamp}};
    program.relations.push_back(decl);
  }
  auto contract = MapperAtomTypeContract::from_program(program, runtime->relay_requirements());
  if (!contract) return 0;
  (void)contract->to_json();
  runtime->set_atom_type_contract(*contract);
  const tesmar::core::canonical::Observation obs{"fuzz.input", R"({"id":"a","n":1,"x":2.5,"ok":true,"list":[1,null]})",
                                                 "obs-1", "2024-05-01T10:00:00.000Z", "fuzz"};
  auto r = runtime->invoke(obs);
  if (r) {
    (void)r->mapper_export.canonical_bytes();
  } else {
    (void)message(r.error());
  }
  return 0;
}
