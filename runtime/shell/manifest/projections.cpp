#include "shell/manifest/projections.hpp"

#include "core/json/codec.hpp"

namespace tesmar::shell::manifest {
namespace {

std::unexpected<ManifestError> fail(std::string field, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::move(field), std::move(message)));
}

void write_head(core::json::Writer& w, const TesmarProjectionHeadConfig& head) {
  if (const auto* name = std::get_if<std::string>(&head.value))
    w.string(*name);
  else
    w.unsigned_integer(std::get<std::uint64_t>(head.value));
}

FieldResult check_head(const std::string& field, const TesmarProjectionHeadConfig& head) {
  if (const auto* name = std::get_if<std::string>(&head.value); name && *name != "current") {
    return fail(field, "unsupported projection head '" + *name + "'");
  }
  return {};
}

// The argument of an access check: "actor.<path>" or "row.<path>".
FieldResult check_access_arg(const std::string& field, const std::string& arg) {
  if (auto r = validate_non_blank(field, arg); !r) return r;
  const std::size_t dot = arg.find('.');
  const std::string_view head = std::string_view(arg).substr(0, dot);
  if (dot == std::string::npos || (head != "actor" && head != "row")) {
    return fail(field, "'" + arg + "' must start with actor. or row.");
  }
  if (!is_binding_path(std::string_view(arg).substr(dot + 1))) {
    return fail(field, "'" + arg + "' contains an invalid binding segment");
  }
  return {};
}

}  // namespace

std::string_view provenance_policy_name(TesmarProjectionProvenancePolicy p) {
  switch (p) {
    case TesmarProjectionProvenancePolicy::PolicyFiltered:
      return "policy_filtered";
    case TesmarProjectionProvenancePolicy::DenyTraversal:
      return "deny_traversal";
    case TesmarProjectionProvenancePolicy::DigestOnly:
      return "digest_only";
  }
  return "";
}

void TesmarProjectionSourceConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage", lineage);
  w.member("evaluator", "committed");
  w.key("head");
  write_head(w, head);
  w.end_object();
}

void TesmarProjectionImportConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.member("projection", projection);
  w.member("lineage", lineage);
  w.key("evaluator");
  if (evaluator)
    w.string("committed");
  else
    w.null();
  w.key("head");
  write_head(w, head);
  w.end_object();
}

void TesmarProjectionRelationConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("relation", relation);
  core::json::write_member(w, "from", from);
  core::json::write_member(w, "allow", allow);
  core::json::write_member(w, "args", args);
  w.end_object();
}

void TesmarProjectionFreshnessConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("max_lag_ms");
  if (max_lag_ms)
    w.unsigned_integer(*max_lag_ms);
  else
    w.null();
  w.key("block_effects_on_stale");
  w.boolean(block_effects_on_stale);
  w.end_object();
}

void TesmarProjectionConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  core::json::write_member(w, "description", description);
  w.key("source");
  source.write_json(w);
  w.key("imports");
  w.begin_array();
  for (const auto& i : imports) i.write_json(w);
  w.end_array();
  core::json::write_member(w, "actor_bindings", actor_bindings);
  w.key("relations");
  w.begin_array();
  for (const auto& r : relations) r.write_json(w);
  w.end_array();
  w.key("event_overrides");
  w.begin_array();
  for (const auto& r : event_overrides) r.write_json(w);
  w.end_array();
  w.key("provenance");
  if (provenance)
    w.string(provenance_policy_name(*provenance));
  else
    w.null();
  core::json::write_member(w, "redaction", redaction);
  w.key("freshness");
  if (freshness)
    freshness->write_json(w);
  else
    w.null();
  w.end_object();
}

std::string TesmarProjectionConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

FieldResult validate_projection_relation(std::string_view field, const TesmarProjectionRelationConfig& entry) {
  const std::string r(field);
  if (auto res = validate_relation_name(r + ".relation", entry.relation); !res) return res;
  if (entry.from) {
    if (auto res = validate_non_blank(r + ".from", *entry.from); !res) return res;
  }
  if (auto res = validate_optional_access_relation(r + ".allow", entry.allow); !res) return res;
  if (entry.allow.has_value() != !entry.args.empty()) return fail(r, "allow and args must be declared together");
  for (const auto& arg : entry.args) {
    if (auto res = check_access_arg(r + ".args", arg); !res) return res;
  }
  return {};
}

FieldResult validate_projection_relation_source(std::string_view field, const TesmarProjectionRelationConfig& entry,
                                                const std::set<std::string, std::less<>>& import_names) {
  if (entry.from && !import_names.contains(*entry.from)) {
    return fail(std::string(field), "unknown projection import '" + *entry.from + "'");
  }
  return {};
}

FieldResult validate_projection_configs(const TesmarProjections& projections) {
  for (const auto& [name, p] : projections) {
    const std::string path = "[projections." + name + "]";
    if (auto r = validate_identifier(path, name); !r) return r;
    if (p.description) {
      if (auto r = validate_non_blank(path + ".description", *p.description); !r) return r;
    }
    if (auto r = validate_non_blank(path + ".source.lineage", p.source.lineage); !r) return r;
    if (auto r = check_head(path + ".source.head", p.source.head); !r) return r;
    if (p.redaction) {
      if (auto r = validate_non_blank(path + ".redaction", *p.redaction); !r) return r;
    }
    if (p.relations.empty()) return fail(path + ".relations", "must include at least one relation");
    for (const auto& binding : p.actor_bindings) {
      if (auto r = validate_identifier(path + ".actor_bindings", binding); !r) return r;
    }
    std::set<std::string, std::less<>> import_names;
    for (std::size_t i = 0; i < p.imports.size(); ++i) {
      const auto& imp = p.imports[i];
      const std::string ip = path + ".imports[" + std::to_string(i) + "]";
      if (auto r = validate_identifier(ip + ".name", imp.name); !r) return r;
      if (!import_names.insert(imp.name).second) {
        return fail(ip + ".name", "duplicate projection import '" + imp.name + "'");
      }
      if (auto r = validate_identifier(ip + ".projection", imp.projection); !r) return r;
      if (auto r = validate_non_blank(ip + ".lineage", imp.lineage); !r) return r;
      if (auto r = check_head(ip + ".head", imp.head); !r) return r;
    }
    const auto check_entries = [&](const std::vector<TesmarProjectionRelationConfig>& entries,
                                   std::string_view list) -> FieldResult {
      for (std::size_t j = 0; j < entries.size(); ++j) {
        const std::string ep = path + "." + std::string(list) + "[" + std::to_string(j) + "]";
        if (auto r = validate_projection_relation(ep, entries[j]); !r) return r;
        if (auto r = validate_projection_relation_source(ep + ".from", entries[j], import_names); !r) return r;
      }
      return {};
    };
    if (auto r = check_entries(p.relations, "relations"); !r) return r;
    if (auto r = check_entries(p.event_overrides, "event_overrides"); !r) return r;
  }
  return {};
}

}  // namespace tesmar::shell::manifest
