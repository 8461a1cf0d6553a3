#include "cli/app/observation_catalog.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/app/observation_preview.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
using shell::manifest::SourceKind;

constexpr std::string_view kUnavailableUntilPreview =
    "mapper atom relation outputs are unavailable until preview dry-runs this observation";
// 2026-01-01T00:00:00.000Z: fixture lines without a time are dry-run from here, one second apart.
constexpr std::int64_t kFixtureEpochMillis = 1767225600000;

std::expected<std::string, AppCommandError> read_text(const std::string& app_dir, const std::string& path) {
  const std::filesystem::path file =
      std::filesystem::path(path).is_absolute() ? std::filesystem::path(path) : std::filesystem::path(app_dir) / path;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(AppCommandError{AppCommandError::ReadFailed{path, std::strerror(errno)}});
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Value mapper_reference(const std::string& app_dir, const CompiledMapper& mapper) {
  Object ref;
  ref.emplace("name", mapper.name);
  ref.emplace("path", shell::manifest::render_relative_path(app_dir, mapper.path));
  ref.emplace("semantic_digest", mapper.semantic_digest);
  return ref;
}

// The part after the last "."; its words split at "_", each with its first character upper-cased.
std::string display_label(std::string_view kind) {
  const auto dot = kind.rfind('.');
  std::string_view last = dot == std::string_view::npos ? kind : kind.substr(dot + 1);
  std::string out;
  while (!last.empty()) {
    const auto underscore = last.find('_');
    std::string_view word = last.substr(0, underscore);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      std::size_t len = core::text::utf8_sequence_length(word);
      if (len == 0) len = 1;
      // ASCII letters change case here; other first characters are kept as they are.
      if (len == 1 && word[0] >= 'a' && word[0] <= 'z') {
        out += static_cast<char>(word[0] - 'a' + 'A');
      } else {
        out += word.substr(0, len);
      }
      out += word.substr(len);
    }
    if (underscore == std::string_view::npos) break;
    last.remove_prefix(underscore + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> extract_quoted_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + marker.size());
  const auto open = rest.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = rest.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view text = rest.substr(open + 1, close - open - 1);
  if (core::text::is_blank(text)) return std::nullopt;
  return std::string(text);
}

Value observation_catalog_entry_json(const std::string& kind, ObservationCatalogEntryAccumulator entry,
                                     const shell::mapper::MapperAtomTypeContract& contract) {
  Object out;
  out.emplace("observation_kind", kind);
  out.emplace("display_label", display_label(kind));
  out.emplace("sample_payload", entry.sample_payload.value_or(Value()));
  out.emplace("schema_refs", Array{});
  Array mapper_refs;
  for (auto& [name, ref] : entry.mapper_refs) mapper_refs.push_back(std::move(ref));
  out.emplace("mapper_refs", std::move(mapper_refs));
  Array outputs;
  bool any_relay = entry.requires_relay;
  for (const auto& relation : entry.mapper_atom_relation_outputs) {
    Array fields;
    Array contexts;
    if (const auto* c = contract.find(relation)) {
      for (const auto& f : c->fields) {
        Object field;
        field.emplace("name", f.name);
        field.emplace("scalar_type", std::string(shell::evaluator::word(f.scalar_type)));
        fields.push_back(std::move(field));
      }
      for (const auto& r : c->relay) {
        Object context;
        context.emplace("observation_class", r.observation_class);
        context.emplace("predicate_prefix", r.predicate_prefix);
        context.emplace("relay_namespace", std::string(core::canonical::relay_namespace_name(r.relay_namespace)));
        contexts.push_back(std::move(context));
      }
    }
    const bool relayed = !contexts.empty();
    any_relay = any_relay || relayed;
    Object o;
    o.emplace("relation", relation);
    o.emplace("fields", std::move(fields));
    o.emplace("relay_contexts", std::move(contexts));
    o.emplace("requires_relay", relayed);
    outputs.push_back(std::move(o));
  }
  const bool no_outputs = outputs.empty();
  out.emplace("mapper_atom_relation_outputs", std::move(outputs));
  out.emplace("requires_relay", any_relay);
  out.emplace("relay_namespaces", Array(entry.relay_namespaces.begin(), entry.relay_namespaces.end()));
  out.emplace("relay_atom_relation_prefixes",
              Array(entry.relay_atom_relation_prefixes.begin(), entry.relay_atom_relation_prefixes.end()));
  out.emplace("fixture_examples", Array(std::make_move_iterator(entry.fixture_examples.begin()),
                                        std::make_move_iterator(entry.fixture_examples.end())));
  Object policy;
  if (privileged_observation_kind(kind)) {
    policy.emplace("scenario_file", "simulation_only");
    policy.emplace("local_lineage", "denied_live_receipt");
    policy.emplace("cloud_lineage", "denied_live_receipt");
    policy.emplace("message",
                   "Privileged receipt/system observations are restricted on live targets; use Scenario or simulation "
                   "targets unless a future operator import contract permits them.");
  } else {
    policy.emplace("scenario_file", "allowed");
    policy.emplace("local_lineage", "allowed");
    policy.emplace("cloud_lineage", "allowed");
  }
  out.emplace("target_policy", std::move(policy));
  out.emplace("sources", Array(entry.sources.begin(), entry.sources.end()));
  Array diagnostics(entry.diagnostics.begin(), entry.diagnostics.end());
  if (no_outputs) diagnostics.push_back(std::string(kUnavailableUntilPreview));
  out.emplace("diagnostics", std::move(diagnostics));
  return out;
}

std::expected<Value, AppCommandError> observation_catalog(const AppSnapshot& snapshot) {
  const auto& loaded = snapshot.manifest;
  const std::string& app_dir = loaded.app_dir();
  const auto& manifest = loaded.manifest();
  std::map<std::string, ObservationCatalogEntryAccumulator> entries;

  Array schemas;
  for (const auto& file : loaded.files_for(SourceKind::Schemas)) {
    Object s;
    s.emplace("path", shell::manifest::render_relative_path(app_dir, file));
    s.emplace("source", "paths.schemas");
    schemas.push_back(std::move(s));
  }
  Array mappers;
  for (const auto& m : snapshot.mappers) mappers.push_back(mapper_reference(app_dir, m));

  for (const auto& [policy_name, policy] : manifest.write_policies) {
    for (const auto& item : policy.direct_observations) {
      auto& entry = entries[item.kind];
      entry.sources.insert("write_policy:" + policy_name);
      if (item.allow) entry.diagnostics.insert("write policy '" + policy_name + "' gates append with " + *item.allow);
    }
  }
  for (const auto& [agent_id, agent] : manifest.agents) {
    for (const auto& [interface_name, interface] : agent.interfaces) {
      auto& entry = entries[interface.input_observation];
      entry.sources.insert("agent_interface:" + agent_id + "." + interface_name);
      entry.diagnostics.insert("chat interface '" + agent_id + "." + interface_name +
                               "' appends this observation through its declared write policy");
    }
  }
  for (const auto& mapper : snapshot.mappers) {
    auto source = read_text(app_dir, mapper.path);
    if (!source) return std::unexpected(source.error());
    std::map<std::string, std::vector<std::string>> relations_by_kind;
    std::optional<std::string> current;
    for (auto line : lines_of(*source)) {
      if (auto kind = extract_quoted_after(line, "obs.kind == ")) current = *kind;
      if (!current) continue;
      if (auto relation = extract_quoted_after(line, "atom(")) relations_by_kind[*current].push_back(*relation);
    }
    for (const auto& [kind, relations] : relations_by_kind) {
      auto& entry = entries[kind];
      entry.sources.insert("mapper:" + mapper.name);
      entry.mapper_refs.insert_or_assign(mapper.name, mapper_reference(app_dir, mapper));
      entry.diagnostics.insert(
          "mapper atom relation outputs are best-effort hints from mapper source and must be confirmed by preview");
      entry.mapper_atom_relation_outputs.insert(relations.begin(), relations.end());
    }
    for (const auto& cls : mapper.runtime.relay_requirements()) {
      auto& entry = entries[cls.observation_class];
      entry.requires_relay = true;
      entry.mapper_refs.insert_or_assign(mapper.name, mapper_reference(app_dir, mapper));
      entry.relay_namespaces.insert(std::string(core::canonical::relay_namespace_name(cls.relay_namespace)));
      entry.relay_atom_relation_prefixes.insert(cls.predicate_prefixes.begin(), cls.predicate_prefixes.end());
      entry.sources.insert("mapper_contract:requires_relay");
    }
  }
  for (const auto& file : loaded.files_for(SourceKind::Fixtures)) {
    auto text = read_text(app_dir, file);
    if (!text) return std::unexpected(text.error());
    const std::string relative = shell::manifest::render_relative_path(app_dir, file);
    std::uint64_t number = 0;
    for (auto raw : lines_of(*text)) {
      ++number;
      const std::string_view line = core::text::trim(raw);
      if (line.empty()) continue;
      auto value = core::json::parse(line, {.duplicates = core::json::DuplicateKeys::LaterWins});
      if (!value) continue;
      const Value* kind = value->find("kind");
      if (!kind || !kind->is_string()) continue;
      auto& entry = entries[kind->as_string()];
      entry.sources.insert("fixture_example");
      const Value* payload = value->find("payload");
      if (!entry.sample_payload && payload) entry.sample_payload = *payload;
      Object example;
      example.emplace("fixture", relative);
      example.emplace("line", number);
      example.emplace("payload", payload ? *payload : Value());
      entry.fixture_examples.push_back(std::move(example));

      core::canonical::Observation o;
      o.kind = kind->as_string();
      o.payload = !payload ? "null" : payload->is_string() ? payload->as_string() : core::json::write_compact(*payload);
      const Value* ref = value->find("ref");
      if (!ref) ref = value->find("reference");
      o.ref = ref && ref->is_string() ? ref->as_string() : relative + "#" + std::to_string(number);
      const Value* at = value->find("observed_at");
      if (!at) at = value->find("timestamp");
      if (at && at->is_string()) {
        auto normalized = core::time::normalize_timestamp_utc_millis(at->as_string());
        if (!normalized) return std::unexpected(rejected(core::time::message(normalized.error())));
        o.observed_at = *normalized;
      } else {
        const std::uint64_t offset = (number - 1) > static_cast<std::uint64_t>(INT64_MAX / 1000)
                                         ? static_cast<std::uint64_t>(INT64_MAX)
                                         : (number - 1) * 1000;
        const std::int64_t millis = offset > static_cast<std::uint64_t>(INT64_MAX - kFixtureEpochMillis)
                                        ? INT64_MAX
                                        : kFixtureEpochMillis + static_cast<std::int64_t>(offset);
        o.observed_at = core::time::format_time_millis_utc(millis);
      }
      const Value* source = value->find("source");
      o.source = source && source->is_string() ? source->as_string() : "fixture:" + relative;
      for (const auto& mapper : snapshot.mappers) {
        auto result = mapper.runtime.invoke(o);
        if (!result) {
          entry.diagnostics.insert("mapper '" + mapper.name + "' could not dry-run fixture example " + relative + ":" +
                                   std::to_string(number) + ": " + shell::mapper::message(result.error()));
          continue;
        }
        if (result->mapper_export.atom_rows.empty()) continue;
        entry.sources.insert("mapper_fixture_sample:" + mapper.name);
        entry.mapper_refs.insert_or_assign(mapper.name, mapper_reference(app_dir, mapper));
        for (const auto& atom : result->mapper_export.atom_rows)
          entry.mapper_atom_relation_outputs.insert(atom.relation);
      }
    }
  }

  Array catalog;
  for (auto& [kind, entry] : entries) {
    catalog.push_back(observation_catalog_entry_json(kind, std::move(entry), snapshot.atom_type_contract));
  }
  Array diagnostics;
  if (schemas.empty()) {
    Object d;
    d.emplace("code", "catalog.schemas_missing");
    d.emplace("message",
              "No files matched [paths].schemas; Studio will use fixtures, mappers, and raw JSON editing for payload "
              "drafts.");
    diagnostics.push_back(std::move(d));
  }
  if (snapshot.mappers.empty()) {
    Object d;
    d.emplace("code", "catalog.mappers_missing");
    d.emplace("message", "No files matched [paths].mappings; mapper-assisted atom previews are unavailable.");
    diagnostics.push_back(std::move(d));
  }
  Object out;
  out.emplace("app_id", manifest.app_id);
  out.emplace("app_version", manifest.app_version);
  out.emplace("evaluator_digest", snapshot.evaluator_digest);
  out.emplace("package_digest", snapshot.package_digest);
  out.emplace("schemas", std::move(schemas));
  out.emplace("mappers", std::move(mappers));
  out.emplace("catalog", std::move(catalog));
  out.emplace("diagnostics", std::move(diagnostics));
  Value value(std::move(out));
  snapshot.redaction_policy.redact_json_value(value);
  return value;
}

}  // namespace tesmar::cli::app
