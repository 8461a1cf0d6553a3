#include "shell/wasm_authority/derivation.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "shadow/parser/parser.hpp"
#include "shell/mapper/mapper_runtime.hpp"

namespace tesmar::shell::wasm_authority {
namespace {

namespace json = core::json;
namespace ev = shadow::evaluator;
using shadow::atomizer::ScalarValue;
using wasm_abi::CanonicalMapperExportRecord;
using wasm_abi::WasmDiagnostic;

constexpr std::string_view kPackageIdentity = "sha256:package";
constexpr std::string_view kPackageSource = "wasm_guest_package_interpreter";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return (a != 0 && b > max / a) ? max : a * b;
}

// The values' JSON forms as a compact array text, and as a value tree.
std::string values_text(const ev::Tuple& values) {
  std::string out;
  shadow::atomizer::write_json(out, values);
  return out;
}

std::optional<json::Value> tree_of(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Rust-style debug text of one value: Text("a\"b"), Integer(3), Null.
void append_debug(std::string& out, const ScalarValue& v) {
  auto quoted = [&out](const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\0':
          out += "\\0";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            const char* hex = "0123456789abcdef";
            out += "\\u{";
            if (c >= 0x10) out += hex[c >> 4];
            out += hex[c & 15];
            out += '}';
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  };
  switch (v.kind) {
    case ScalarValue::Kind::Null:
      out += "Null";
      return;
    case ScalarValue::Kind::Bool:
      out += v.boolean ? "Bool(true)" : "Bool(false)";
      return;
    case ScalarValue::Kind::Integer:
      out += "Integer(" + std::to_string(v.integer) + ")";
      return;
    case ScalarValue::Kind::Float:
      out += "Float(";
      break;
    case ScalarValue::Kind::Text:
      out += "Text(";
      break;
    case ScalarValue::Kind::Timestamp:
      out += "Timestamp(";
      break;
  }
  quoted(v.text);
  out += ')';
}

// The mapper contract of the package's atom relations: each relation's fields after the
// reserved `atom_id`, by relation name (a later declaration replaces an earlier one).
mapper::MapperAtomTypeContract atom_contract(const shadow::syntax::Program& program) {
  mapper::MapperAtomTypeContract contract;
  for (const auto& decl : program.relations) {
    if (decl.origin != shadow::syntax::RelationOrigin::Atom) continue;
    mapper::MapperAtomRelationContract relation;
    for (std::size_t i = 1; i < decl.fields.size(); ++i) {
      relation.fields.push_back(
          {decl.fields[i].name, static_cast<mapper::ScalarType>(static_cast<int>(decl.fields[i].ty))});
    }
    contract.relations[decl.name] = std::move(relation);
  }
  return contract;
}

Result<ScalarValue> scalar_of(const core::canonical::CanonicalValue& v) {
  using K = core::canonical::CanonicalValue::Kind;
  switch (v.kind()) {
    case K::Null:
      return ScalarValue::null();
    case K::Bool:
      return ScalarValue::of_bool(v.as_bool());
    case K::Integer:
      return ScalarValue::of_integer(v.as_integer());
    case K::Float:
      return ScalarValue::of_float(float_decimal_text(v.as_float()));
    case K::String:
      return ScalarValue::of_text(v.as_string());
    default:
      return std::unexpected(runtime_error(std::string(kPackageIdentity),
                                           "mapper atom values must be scalar for hosted production evaluation"));
  }
}

struct PackageMapper {
  std::string path;
  std::string content;
  std::optional<mapper::MapperRuntime> runtime;  // compiled at its first observation
};

// A checkpoint document: compact text of an object (members in name order) and its digest.
wasm_abi::EvaluatorCheckpointOutput checkpoint_of(json::Object document, std::uint64_t head) {
  std::string bytes = json::write_compact(json::Value(std::move(document)));
  std::string digest = stable_digest(bytes);
  return {std::move(digest), head, "canonical-json", std::move(bytes)};
}

std::uint64_t output_head_of(const EvaluatorWasmRunRequest& request) {
  return request.raw_observation_delta.empty() ? request.projection_request.target_observation_head
                                               : request.raw_observation_delta.back().observation_id;
}

std::string safe_lineage(std::string_view lineage) {
  std::string out(lineage);
  for (char& c : out) {
    const bool keep = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!keep) c = '_';
  }
  return out;
}

json::Value string_list(std::initializer_list<std::string_view> items) {
  json::Array a;
  for (auto s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

}  // namespace

std::string stable_digest(std::string_view bytes) { return core::digest::sha256_digest(bytes); }

std::string float_decimal_text(double value) {
  // Fixed notation of the shortest round-trip digits: 1.0 gives "1", 0.1 gives "0.1".
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string_view package_capability_for_intent(std::string_view relation) {
  std::string_view rest = relation;
  if (rest.starts_with("intent.")) rest.remove_prefix(7);
  const std::string_view ns = rest.substr(0, rest.find('.'));
  auto is = [ns](std::string_view key) {
    return ns == key || (ns.starts_with(key) && ns.size() > key.size() && ns[key.size()] == '_');
  };
  if (is("assistant_reply") || is("llm")) return "llm.complete";
  if (is("http") || is("fetch")) return "http.fetch";
  if (is("blob_put")) return "blob.put";
  if (is("blob_get")) return "blob.get";
  if (is("timer")) return "timer.schedule";
  return "log.dev";
}

std::string package_stable_intent_id(const ev::CommittedFact& intent) {
  return "intent:" + intent.relation + ":" + stable_digest(values_text(intent.values));
}

json::Value package_provenance_for_fact(const ev::CommittedFact& fact,
                                        const std::vector<ev::ProvenanceRuleJustification>& justifications) {
  json::Array rule_ids;
  json::Array forms;
  for (const auto& j : justifications) {
    if (j.head_relation != fact.relation || !(j.head_tuple == fact.values)) continue;
    rule_ids.emplace_back(j.rule_id);
    std::string text;
    ev::write_json(text, j);
    if (auto tree = tree_of(text)) forms.push_back(std::move(*tree));
  }
  json::Object o;
  o["rule_ids"] = json::Value(std::move(rule_ids));
  o["justifications"] = json::Value(std::move(forms));
  return json::Value(std::move(o));
}

Result<std::vector<RuntimeProjectionRecord>> package_projection_records_from_evaluation(
    const ev::EvaluationResult& result, const EvaluatorWasmRunRequest& request, std::uint64_t output_head) {
  using Kind = runtime_api::RuntimeProjectionRecordKind;
  const auto& package = request.package;
  const auto& flags = request.projection_request;
  std::vector<RuntimeProjectionRecord> records;
  auto values_of = [](const ev::CommittedFact& f) -> Result<json::Value> {
    auto tree = tree_of(values_text(f.values));
    if (!tree) return std::unexpected(WasmAuthorityError{WasmAuthorityError::Encoding{}});
    return std::move(*tree);
  };
  if (flags.include_facts) {
    for (const auto& fact : result.facts) {
      if (fact.relation.starts_with("intent.")) continue;
      auto value = values_of(fact);
      if (!value) return std::unexpected(std::move(value.error()));
      json::Object p;
      p["relation"] = fact.relation;
      p["value"] = std::move(*value);
      p["package_digest"] = package.package_digest;
      p["evaluator_digest"] = package.evaluator_digest;
      p["source"] = kPackageSource;
      p["provenance"] = package_provenance_for_fact(fact, result.justifications);
      records.push_back({"fact:" + fact.relation + ":" + stable_digest(values_text(fact.values)), Kind::Fact,
                         package.evaluator_digest, output_head, json::Value(std::move(p))});
    }
  }
  if (flags.include_intents) {
    for (const auto& intent : result.intents) {
      auto value = values_of(intent);
      if (!value) return std::unexpected(std::move(value.error()));
      const std::string id = package_stable_intent_id(intent);
      json::Object p;
      p["relation"] = intent.relation;
      p["intent_id"] = id;
      p["capability"] = package_capability_for_intent(intent.relation);
      p["value"] = std::move(*value);
      p["package_digest"] = package.package_digest;
      p["evaluator_digest"] = package.evaluator_digest;
      p["source"] = kPackageSource;
      p["provenance"] = package_provenance_for_fact(intent, result.justifications);
      records.push_back({id, Kind::Intent, package.evaluator_digest, output_head, json::Value(std::move(p))});
    }
  }
  if (flags.include_effect_candidates) {
    for (const auto& intent : result.intents) {
      auto value = values_of(intent);
      if (!value) return std::unexpected(std::move(value.error()));
      const std::string id = package_stable_intent_id(intent);
      json::Object p;
      p["effect_request_id"] = id;
      p["intent_id"] = id;
      p["relation"] = intent.relation;
      p["capability"] = package_capability_for_intent(intent.relation);
      p["status"] = "effect_candidate_derived";
      p["broker"] = "managed_effect_broker";
      p["source"] = kPackageSource;
      p["package_digest"] = package.package_digest;
      p["evaluator_digest"] = package.evaluator_digest;
      p["lineage_id"] = request.scope.lineage_id;
      p["value"] = std::move(*value);
      p["provenance"] = package_provenance_for_fact(intent, result.justifications);
      records.push_back(
          {"effect:" + id, Kind::Effect, package.evaluator_digest, output_head, json::Value(std::move(p))});
    }
  }
  return records;
}

Result<EvaluatorWasmRunOutput> derive_package_evaluator_output(const EvaluatorWasmRunRequest& request) {
  const auto& files = request.package.package_files;
  const std::string& package_digest = request.package.package_digest;
  shadow::syntax::Program program;
  bool any_rules = false;
  for (const auto& f : files) {
    if (!f.path.starts_with("ontology/") || !f.path.ends_with(".dh")) continue;
    any_rules = true;
  }
  if (!any_rules) {
    return std::unexpected(
        runtime_error(std::string(kPackageIdentity), "evaluation package contains no ontology .dh files"));
  }
  for (const auto& f : files) {
    if (!f.path.starts_with("ontology/") || !f.path.ends_with(".dh")) continue;
    auto parsed = shadow::parser::parse(f.path, f.content);
    if (!parsed) {
      return std::unexpected(runtime_error(std::string(kPackageIdentity),
                                           "parse " + f.path + ": " + shadow::diagnostics::to_string(parsed.error())));
    }
    program.append(std::move(*parsed));
  }
  const mapper::MapperAtomTypeContract contract = atom_contract(program);

  std::vector<PackageMapper> mappers;
  for (const auto& f : files) {
    if (f.path.starts_with("mappings/") && f.path.ends_with(".rhai")) mappers.push_back({f.path, f.content, {}});
  }
  if (mappers.empty()) {
    return std::unexpected(runtime_error(package_digest, "evaluation package contains no Rhai mapper files"));
  }

  std::vector<CanonicalMapperExportRecord> exports;
  std::vector<ev::TypedAtomRow> rows;
  for (const auto& stored : request.raw_observation_delta) {
    std::vector<core::canonical::CanonicalAtom> atoms;
    for (auto& m : mappers) {
      // A compiled mapper keeps no state between invocations, so compiling it once at its first
      // observation gives what compiling it for every observation gives.
      if (!m.runtime) {
        auto compiled = mapper::MapperRuntime::compile(m.path, m.content, mapper::MapperResourceLimits{});
        if (!compiled) {
          return std::unexpected(
              runtime_error(package_digest, "compile mapper '" + m.path + "': " + mapper::message(compiled.error())));
        }
        compiled->set_atom_type_contract(contract);
        m.runtime = std::move(*compiled);
      }
      auto invoked = m.runtime->invoke(stored.observation);
      if (!invoked) {
        return std::unexpected(
            runtime_error(package_digest, "invoke mapper '" + m.path + "': " + mapper::message(invoked.error())));
      }
      for (auto& atom : invoked->mapper_export.atom_rows) atoms.push_back(std::move(atom));
    }
    core::canonical::CanonicalMapperExport mapper_export;
    mapper_export.observation_ref = stored.observation.ref;
    mapper_export.mapper = "package";
    mapper_export.atom_rows = atoms;
    auto digest = mapper_export.mapper_output_digest();
    if (!digest) {
      return std::unexpected(
          runtime_error(package_digest, "encode mapper export: " + core::canonical::message(digest.error())));
    }
    exports.push_back({stored.observation_id, stored.observation.kind, std::move(*digest), atoms.size()});
    for (const auto& atom : atoms) {
      ev::TypedAtomRow row;
      row.relation = atom.relation;
      row.values.push_back(ScalarValue::of_text(atom.atom_id));
      std::vector<const core::canonical::CanonicalAtomField*> fields;
      for (const auto& field : atom.fields) fields.push_back(&field);
      std::stable_sort(fields.begin(), fields.end(),
                       [](const auto* a, const auto* b) { return a->ordinal < b->ordinal; });
      for (const auto* field : fields) {
        auto value = scalar_of(field->value);
        if (!value) return std::unexpected(std::move(value.error()));
        row.values.push_back(std::move(*value));
      }
      rows.push_back(std::move(row));
    }
  }

  auto evaluated = ev::evaluate_typed_atom_rows(rows, program);
  if (!evaluated) {
    return std::unexpected(
        runtime_error(package_digest, "evaluate package datalog: " + ev::message(evaluated.error())));
  }
  const std::uint64_t head = output_head_of(request);
  auto projections = package_projection_records_from_evaluation(*evaluated, request, head);
  if (!projections) return std::unexpected(std::move(projections.error()));

  std::vector<WasmDiagnostic> diagnostics;
  for (const auto& violation : evaluated->invariant_violations) {
    std::string parameters = "[";
    for (std::size_t i = 0; i < violation.parameters.size(); ++i) {
      if (i) parameters += ", ";
      append_debug(parameters, violation.parameters[i]);
    }
    parameters += "]";
    diagnostics.push_back(
        {"invariant_violation", "invariant '" + violation.invariant + "' failed with parameters " + parameters, {}});
  }

  const std::string projection_text = wasm_abi::projections_json(*projections);
  json::Object summary;
  summary["fact_count"] = static_cast<std::uint64_t>(evaluated->facts.size());
  summary["intent_count"] = static_cast<std::uint64_t>(evaluated->intents.size());
  summary["invariant_violation_count"] = static_cast<std::uint64_t>(evaluated->invariant_violations.size());
  summary["provenance_justification_count"] = static_cast<std::uint64_t>(evaluated->justifications.size());
  json::Object document;
  document["lineage_id"] = request.scope.lineage_id;
  document["evaluator_digest"] = request.scope.evaluator_digest;
  document["package_digest"] = request.scope.package_digest;
  document["observation_head"] = head;
  document["mapper_exports_digest"] = stable_digest(wasm_abi::mapper_exports_json(exports));
  document["projection_digest"] = stable_digest(projection_text);
  document["evaluation_summary"] = json::Value(std::move(summary));
  document["projection_count"] = static_cast<std::uint64_t>(projections->size());
  document["guest_boundary"] = "rhai_mappers_and_datalog_inside_wasm";

  EvaluatorWasmRunOutput output;
  output.scope = request.scope;
  output.observation_head = head;
  output.canonical_mapper_exports = std::move(exports);
  output.projections = std::move(*projections);
  output.diagnostics = std::move(diagnostics);
  output.checkpoint = checkpoint_of(std::move(document), head);
  const std::uint64_t observations = request.raw_observation_delta.size();
  output.resource_usage.fuel_consumed =
      saturating_add(saturating_add(50'000, saturating_mul(5'000, observations)), saturating_mul(250, rows.size()));
  output.resource_usage.output_bytes = projection_text.size();
  output.resource_usage.peak_memory_bytes =
      saturating_add(saturating_add(output.checkpoint.bytes.size(), projection_text.size()), 32'768);
  output.resource_usage.cold_start = true;
  return output;
}

Result<EvaluatorWasmRunOutput> derive_generic_evaluator_output(const EvaluatorWasmRunRequest& request) {
  using Kind = runtime_api::RuntimeProjectionRecordKind;
  const auto& package = request.package;
  const auto& flags = request.projection_request;
  std::vector<CanonicalMapperExportRecord> exports;
  std::vector<RuntimeProjectionRecord> records;
  for (const auto& stored : request.raw_observation_delta) {
    const auto& o = stored.observation;
    exports.push_back(
        {stored.observation_id, o.kind, stable_digest(o.kind + ":" + o.ref + ":" + o.payload + ":" + o.source), 1});
    const std::string safe = safe_lineage(stored.lineage_id);
    const std::string id = std::to_string(stored.observation_id);
    auto common = [&](json::Object& p) {
      p["package_digest"] = package.package_digest;
      p["evaluator_digest"] = package.evaluator_digest;
      p["lineage_id"] = stored.lineage_id;
      p["observation_id"] = stored.observation_id;
    };
    auto provenance = [&](std::string_view rule) {
      json::Object p;
      p["supporting_observations"] = json::Value(json::Array{json::Value(stored.observation_id)});
      p["rule_ids"] = string_list({rule});
      return json::Value(std::move(p));
    };
    if (flags.include_facts) {
      json::Object p;
      common(p);
      p["relation"] = "runtime.observation_received";
      p["observation_kind"] = o.kind;
      p["provenance"] = provenance("runtime.generic_wasm_interpreter.observation_received");
      records.push_back({"fact:runtime:" + safe + "#" + id, Kind::Fact, package.evaluator_digest, stored.observation_id,
                         json::Value(std::move(p))});
    }
    if (flags.include_intents) {
      json::Object p;
      common(p);
      p["relation"] = "intent.runtime.log_dev_observation";
      p["intent_id"] = "intent:runtime.log_dev:" + stored.lineage_id + "#" + id;
      p["capability"] = "log.dev";
      p["admission"] = "requires_broker_runtime_role_authority";
      p["provenance"] = provenance("runtime.generic_wasm_interpreter.log_dev_intent");
      records.push_back({"intent:runtime.log_dev:" + safe + "#" + id, Kind::Intent, package.evaluator_digest,
                         stored.observation_id, json::Value(std::move(p))});
    }
    if (flags.include_effect_candidates) {
      json::Object p;
      common(p);
      p["effect_request_id"] = "effect:runtime.log_dev:" + stored.lineage_id + "#" + id;
      p["relation"] = "effect.runtime.log_dev_observation";
      p["capability"] = "log.dev";
      p["status"] = "effect_candidate_derived";
      p["broker"] = "managed_effect_broker";
      p["adapter_boundary"] = "separate_effect_adapter_wasm_component";
      p["source"] = "sandbox_evaluator_component_output";
      p["provenance"] = provenance("runtime.generic_wasm_interpreter.log_dev_effect");
      records.push_back({"effect:runtime.log_dev:" + safe + "#" + id, Kind::Effect, package.evaluator_digest,
                         stored.observation_id, json::Value(std::move(p))});
    }
  }
  const std::uint64_t head = output_head_of(request);
  json::Array export_values;
  for (const auto& e : exports) {
    json::Writer w = json::Writer::tree();
    e.write_json(w);
    export_values.push_back(w.take_value());
  }
  json::Array record_values;
  for (const auto& r : records) record_values.push_back(r.to_json_value());
  json::Object document;
  document["lineage_id"] = request.scope.lineage_id;
  document["evaluator_digest"] = request.scope.evaluator_digest;
  document["package_digest"] = request.scope.package_digest;
  document["observation_head"] = head;
  document["mapper_exports"] = json::Value(std::move(export_values));
  document["projections"] = json::Value(std::move(record_values));

  const std::string projection_text = wasm_abi::projections_json(records);
  EvaluatorWasmRunOutput output;
  output.scope = request.scope;
  output.observation_head = head;
  output.canonical_mapper_exports = std::move(exports);
  output.projections = std::move(records);
  output.checkpoint = checkpoint_of(std::move(document), head);
  output.resource_usage.fuel_consumed =
      saturating_add(10'000, saturating_mul(1'000, request.raw_observation_delta.size()));
  output.resource_usage.output_bytes = projection_text.size();
  output.resource_usage.peak_memory_bytes = saturating_add(projection_text.size(), 4'096);
  output.resource_usage.cold_start = true;
  return output;
}

Result<EvaluatorWasmRunOutput> derive_evaluator_output(const EvaluatorWasmRunRequest& request) {
  if (!request.package.package_files.empty()) return derive_package_evaluator_output(request);
  return derive_generic_evaluator_output(request);
}

}  // namespace tesmar::shell::wasm_authority
