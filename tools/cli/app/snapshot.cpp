#include "cli/app/snapshot.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "cli/app/agent_inspection.hpp"
#include "cli/app/enterprise_strict.hpp"
#include "cli/lang/ir_json.hpp"
#include "cli/lang/validator.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/text/utf8.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/evaluator/ontology_json.hpp"
#include "shell/helper/evaluator_helpers.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/redaction/credentials.hpp"

namespace tesmar::cli::app {
namespace {

namespace manifest = shell::manifest;
namespace mapper = shell::mapper;
namespace helper = shell::helper;
namespace evaluator = shell::evaluator;
using lang::validator::MapperAcceptanceClass;

std::expected<std::string, AppCommandError> read_bytes(const std::string& path) {
  auto bytes = core::host::read_file(path);
  if (!bytes)
    return std::unexpected(AppCommandError{AppCommandError::ReadFailed{path, core::host::message(bytes.error())}});
  return std::move(*bytes);
}

std::expected<std::string, AppCommandError> read_text(const std::string& path) {
  auto text = core::host::read_text_file(path);
  if (!text)
    return std::unexpected(AppCommandError{AppCommandError::ReadFailed{path, core::host::message(text.error())}});
  return std::move(*text);
}

AppCommandError manifest_error(const manifest::ManifestError& e) {
  return AppCommandError{AppCommandError::Manifest{manifest::message(e)}};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string file_stem_utf8(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  return core::text::is_valid_utf8(stem) ? stem : std::string();
}

void put_u64(core::digest::Sha256& sha, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  sha.update(b, sizeof b);
}

// Groups classes by (observation class, namespace) in the order std::map gives: observation
// class first, candidate before proposal.
template <class Class, class Source>
std::vector<Class> merge_classes(const std::vector<CompiledMapper>& mappers, Source source) {
  std::map<std::pair<std::string, int>, std::set<std::string>> groups;
  std::map<std::pair<std::string, int>, decltype(Class{}.relay_namespace)> namespaces;
  for (const auto& m : mappers) {
    for (const auto& c : source(m)) {
      const std::pair<std::string, int> key{c.observation_class, static_cast<int>(c.relay_namespace)};
      auto& prefixes = groups[key];
      prefixes.insert(c.predicate_prefixes.begin(), c.predicate_prefixes.end());
      namespaces.emplace(key, c.relay_namespace);
    }
  }
  std::vector<Class> out;
  for (auto& [key, prefixes] : groups) {
    Class c;
    c.observation_class = key.first;
    c.relay_namespace = namespaces.at(key);
    c.predicate_prefixes.assign(prefixes.begin(), prefixes.end());
    out.push_back(std::move(c));
  }
  return out;
}

evaluator::EvaluatorRuleShape evaluator_rule_shape(rule_shape::RuleShape shape) {
  switch (shape) {
    case rule_shape::RuleShape::StarQuery:
      return evaluator::EvaluatorRuleShape::StarQuery;
    case rule_shape::RuleShape::Guarded:
      return evaluator::EvaluatorRuleShape::Guarded;
    case rule_shape::RuleShape::FrontierGuarded:
      return evaluator::EvaluatorRuleShape::FrontierGuarded;
    case rule_shape::RuleShape::AcyclicConjunctive:
      return evaluator::EvaluatorRuleShape::AcyclicConjunctive;
    case rule_shape::RuleShape::Unconstrained:
      break;
  }
  return evaluator::EvaluatorRuleShape::Unconstrained;
}

}  // namespace

std::string mapper_semantic_digest(const std::string& relative_path, std::string_view source,
                                   const manifest::MapperResourceLimits& limits) {
  core::digest::Sha256 sha;
  sha.update("tesmar-mapper-semantics:v1");
  sha.update_framed(relative_path);
  sha.update_framed(source);
  put_u64(sha, limits.max_operations);
  put_u64(sha, limits.max_string_size);
  put_u64(sha, limits.max_array_size);
  put_u64(sha, limits.payload_limit);
  // The timeout as an unsigned 128-bit little-endian count of nanoseconds.
  const auto nanos = static_cast<unsigned __int128>(std::max<std::int64_t>(0, limits.timeout.count()));
  put_u64(sha, static_cast<std::uint64_t>(nanos));
  put_u64(sha, static_cast<std::uint64_t>(nanos >> 64));
  return core::digest::digest_text(sha.finish());
}

std::vector<MapperAcceptanceClass> collect_mapper_relay_classes(const std::vector<CompiledMapper>& mappers) {
  return merge_classes<MapperAcceptanceClass>(
      mappers, [](const CompiledMapper& m) -> const auto& { return m.acceptance_classes; });
}

std::vector<mapper::MapperAcceptanceClass> collect_shell_mapper_relay_classes(
    const std::vector<CompiledMapper>& mappers) {
  return merge_classes<mapper::MapperAcceptanceClass>(
      mappers, [](const CompiledMapper& m) -> const auto& { return m.runtime.relay_requirements(); });
}

std::expected<void, AppCommandError> validate_agent_manifest_model(
    const manifest::TesmarManifest& manifest, const std::vector<lang::ir::RelationDecl>& relations) {
  std::set<std::string, std::less<>> declared;
  for (const auto& r : relations) declared.insert(r.name);
  for (const auto& [agent_id, agent] : manifest.agents) {
    for (const auto& relation : agent.writes) {
      if (!declared.contains(relation)) continue;
      if (relation.starts_with("candidate.") || relation.starts_with("proposal.")) continue;
      return std::unexpected(coded(CommandErrorCode::AgentInvalid,
                                   "agent '" + agent_id + "' declares accepted relation '" + relation +
                                       "' in writes; use write_policy direct_observations for evidence and "
                                       "contributes_to for accepted facts"));
    }
  }
  return {};
}

namespace {

bool writes_entry_matches(const std::string& entry, const std::string& relation) {
  return tool_writes_cover_relation({entry}, relation);
}

}  // namespace

std::expected<void, AppCommandError> validate_relay_tool_coverage(const manifest::TesmarManifest& manifest,
                                                                  const std::vector<lang::ir::RelationDecl>& relations,
                                                                  const std::vector<MapperAcceptanceClass>& classes) {
  for (const auto& c : classes) {
    const bool candidate = c.relay_namespace == lang::validator::RelayNamespace::Candidate;
    const std::string ns = candidate ? "candidate" : "proposal";
    const std::string writer = candidate ? "sensor" : "proposer";
    const std::string table = candidate ? "sensors" : "proposers";
    const auto& tools = candidate ? manifest.sensors : manifest.proposers;
    const auto kind =
        candidate ? manifest::TesmarWritePolicyWriterKind::Sensor : manifest::TesmarWritePolicyWriterKind::Proposer;
    std::set<std::string> derived;
    for (const auto& r : relations) {
      if (r.origin != lang::ir::RelationOrigin::Atom || !r.name.starts_with(ns + ".")) continue;
      for (const auto& prefix : c.predicate_prefixes) {
        if (r.name.starts_with(prefix)) derived.insert(r.name);
      }
    }
    for (const auto& relation : derived) {
      bool covered = false;
      for (const auto& [tool_id, tool] : tools) {
        bool writes = false;
        for (const auto& entry : tool.writes) writes = writes || writes_entry_matches(entry, relation);
        if (!writes) continue;
        for (const auto& [agent_id, agent] : manifest.agents) {
          const auto& listed = candidate ? agent.sensors : agent.proposers;
          if (std::find(listed.begin(), listed.end(), tool_id) != listed.end()) covered = true;
        }
      }
      for (const auto& [policy_id, policy] : manifest.write_policies) {
        if (policy.writer_kind != kind) continue;
        for (const auto& entry : policy.writes) covered = covered || writes_entry_matches(entry, relation);
      }
      if (covered) continue;
      std::string prefixes;
      for (const auto& p : c.predicate_prefixes) prefixes += (prefixes.empty() ? "" : ", ") + p;
      return std::unexpected(
          coded(CommandErrorCode::AgentInvalid,
                ns + " relay observation class '" + c.observation_class + "' with atom relation prefixes [" + prefixes +
                    "] derives '" + relation + "' but no attached manifest " + writer + " or explicit " + writer +
                    " write policy covers that relay write surface; declare [" + table + ".*] with writes including '" +
                    relation + "' and attach it to agents.<agent>." + table +
                    ", or declare a [write_policies.*] with "
                    "writer_kind = \"" +
                    writer + "\" and writes including '" + relation + "'"));
    }
  }
  return {};
}

std::expected<evaluator::OntologyProgram, AppCommandError> lower_ontology_program(const lang::ir::Program& program) {
  auto lowered = evaluator::program_from_json(lang::ir::to_json(program));
  if (!lowered)
    return std::unexpected(AppCommandError{AppCommandError::LowerOntology{core::json::message(lowered.error())}});
  return std::move(*lowered);
}

std::filesystem::path AppSnapshot::generated_path(const std::filesystem::path& root,
                                                  const std::filesystem::path& subdir, const std::string& file_name) {
  return root / subdir / file_name;
}

std::expected<AppSnapshot, AppCommandError> AppSnapshot::load_with_redaction_mode(const std::filesystem::path& start,
                                                                                  RedactionMode mode) {
  // 1. Manifest.
  auto found = manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(manifest_error(found.error()));
  auto loaded = manifest::LoadedManifest::load(*found);
  if (!loaded) return std::unexpected(manifest_error(loaded.error()));
  const std::string& app_dir = loaded->app_dir();
  const auto relative = [&](const std::string& path) { return manifest::render_relative_path(app_dir, path); };

  // 2. Prompt bundle.
  auto bundle = loaded->prompt_bundle();
  if (!bundle) return std::unexpected(manifest_error(bundle.error()));
  std::optional<std::string> bundle_digest;
  const bool model_facing = !bundle->model_facing_format.empty();
  if (model_facing) bundle_digest = bundle->digest();

  // 3. Helper sources.
  std::vector<helper::HelperSource> helpers;
  for (const auto& path : loaded->files_for(manifest::SourceKind::Helpers)) {
    helper::HelperSource source;
    source.path = relative(path);
    if (ends_with(path, ".rhai")) {
      auto text = read_text(path);
      if (!text) return std::unexpected(text.error());
      source.kind = helper::HelperRuntimeKind::Rhai;
      source.content = std::move(*text);
    } else {
      auto bytes = read_bytes(path);
      if (!bytes) return std::unexpected(bytes.error());
      const bool script = !ends_with(path, ".wasm") && core::text::is_valid_utf8(*bytes);
      source.kind = script ? helper::HelperRuntimeKind::Rhai : helper::HelperRuntimeKind::Wasm;
      source.content = std::move(*bytes);
    }
    helpers.push_back(std::move(source));
  }

  // 4. Helper inventory.
  auto inventory = helper::inspect_helper_sources(helpers);
  if (!inventory) return std::unexpected(AppCommandError{AppCommandError::Helper{helper::message(inventory.error())}});

  // 5. Mappers.
  std::vector<CompiledMapper> mappers;
  for (const auto& path : loaded->files_for(manifest::SourceKind::Mappings)) {
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    const auto limits = loaded->mapper_limits_for_path(path);
    const std::string rel = relative(path);
    std::string digest = mapper_semantic_digest(rel, *text, limits);
    auto runtime = mapper::MapperRuntime::compile(rel, *text, limits);
    if (!runtime) return std::unexpected(AppCommandError{AppCommandError::Mapper{mapper::message(runtime.error())}});
    std::vector<MapperAcceptanceClass> classes;
    for (const auto& c : runtime->relay_requirements()) {
      classes.push_back(MapperAcceptanceClass{c.observation_class, c.predicate_prefixes, c.relay_namespace});
    }
    mappers.push_back(
        CompiledMapper{file_stem_utf8(path), path, std::move(digest), std::move(classes), std::move(*runtime)});
  }

  // 6. Ontology sources.
  std::vector<lang::validator::SourceFile> sources;
  for (const auto& path : loaded->files_for(manifest::SourceKind::Ontology)) {
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    sources.push_back({relative(path), std::move(*text)});
  }

  // 7. Rule program, checked against what the mappers, helpers and capabilities provide.
  lang::validator::LoadContext context;
  context.acceptance_classes = collect_mapper_relay_classes(mappers);
  for (const auto& row : *inventory) context.helper_contracts.emplace(row.name, lang::validator::HelperContract{});
  for (const auto& [intent, binding] : loaded->manifest().capabilities.intents) {
    if (binding.review_routing) context.review_routing_intents.insert(intent);
  }
  auto program = lang::validator::load_program(sources, context);
  if (!program) {
    return std::unexpected(AppCommandError{AppCommandError::Program{lang::diagnostics::message(program.error())}});
  }

  // 8. Analyses; none of them fails.
  auto analysis = analysis::analyze_program(*program);
  auto shape_report = rule_shape::classify_program(*program);
  auto reduct_report = reduct_analysis::analyze_reducts(*program);

  // 9. Relay write coverage.
  if (auto ok =
          validate_relay_tool_coverage(loaded->manifest(), program->relations, collect_mapper_relay_classes(mappers));
      !ok) {
    return std::unexpected(ok.error());
  }

  // 10. Agent writes.
  if (auto ok = validate_agent_manifest_model(loaded->manifest(), program->relations); !ok) {
    return std::unexpected(ok.error());
  }

  // 11. Enterprise strict mode.
  if (auto ok = validate_enterprise_strict_app(loaded->manifest(), *program, shape_report); !ok) {
    return std::unexpected(ok.error());
  }

  // 12. Lowering.
  auto lowered = lower_ontology_program(*program);
  if (!lowered) return std::unexpected(lowered.error());

  std::vector<evaluator::EvaluatorRuleShape> rule_shapes;
  for (const auto& c : shape_report.classifications) rule_shapes.push_back(evaluator_rule_shape(c.shape));

  // 13. Atom type contract, one copy per mapper.
  auto contract = mapper::MapperAtomTypeContract::from_program(*lowered, collect_shell_mapper_relay_classes(mappers));
  if (!contract) {
    return std::unexpected(AppCommandError{AppCommandError::MapperAtomTypeContract{mapper::message(contract.error())}});
  }
  for (auto& m : mappers) m.runtime.set_atom_type_contract(*contract);

  // 14. Guest capabilities: every intent rule head must be bindable.
  {
    std::vector<std::string> heads;
    for (const auto& rule : lowered->rules) heads.push_back(rule.head.name);
    if (auto ok = shell::capabilities::validate_guest_capability_use(loaded->manifest().capabilities, heads); !ok) {
      return std::unexpected(AppCommandError{AppCommandError::Capability{shell::capabilities::message(ok.error())}});
    }
  }

  // 15. Evaluator digest.
  auto evaluator_digest = compute_evaluator_digest(*program, helpers, mappers, *contract);
  if (!evaluator_digest) return std::unexpected(evaluator_digest.error());

  // 16. Evaluator.
  auto runtime = evaluator::EvaluatorRuntime::compile_with_rule_shapes(
      *lowered, helper::evaluator_helper_compiler(helpers), rule_shapes);
  if (!runtime)
    return std::unexpected(AppCommandError{AppCommandError::EvaluatorBuild{evaluator::message(runtime.error())}});

  // 17. Shadow evaluator.
  auto shadow =
      shell::replay::ShadowEvaluatorRuntime::compile_with_rule_shapes(std::move(*lowered), helpers, rule_shapes);
  if (!shadow)
    return std::unexpected(AppCommandError{AppCommandError::EvaluatorBuild{evaluator::message(shadow.error())}});

  // 18. Package digest.
  auto package_digest =
      compute_runtime_package_digest(*loaded, *bundle, bundle_digest, *program, *evaluator_digest, mappers);
  if (!package_digest) return std::unexpected(package_digest.error());

  // 19. Redaction policy.
  shell::redaction::RedactionPolicy policy;
  if (mode == RedactionMode::ResolveCredentials) {
    policy = shell::redaction::resolve_manifest_credentials(loaded->manifest()).redaction_policy();
  }

  return AppSnapshot{std::move(*loaded),
                     std::move(*program),
                     std::move(*evaluator_digest),
                     std::move(package_digest->digest),
                     std::move(*bundle),
                     std::move(*runtime),
                     std::move(mappers),
                     std::move(bundle_digest),
                     model_facing,
                     std::move(*contract),
                     std::move(analysis),
                     std::move(shape_report),
                     std::move(reduct_report),
                     std::move(policy),
                     std::move(*shadow),
                     std::move(package_digest->content)};
}

}  // namespace tesmar::cli::app
