#include "shell/manifest/manifest_decode.hpp"

#include <array>

#include "shell/capabilities/capability.hpp"
#include "shell/capabilities/effect_retry_policy.hpp"
#include "shell/manifest/agent_interface_decode.hpp"
#include "shell/manifest/record_fields.hpp"
#include "shell/manifest/value_syntax.hpp"

namespace tesmar::shell::manifest {
namespace {

using toml_read::Field;
using toml_read::Read;
using toml_read::RecordShape;
using toml_read::Status;

using namespace record_fields;

constexpr std::array<std::string_view, 1> kEvaluators = {"committed"};
constexpr std::array<std::string_view, 3> kProvenance = {"policy_filtered", "deny_traversal", "digest_only"};
constexpr std::array<std::string_view, 5> kWriterKinds = {"client", "agent", "sensor", "proposer", "system"};
constexpr std::array<std::string_view, 3> kIdempotencyModes = {"none", "optional", "required"};
constexpr std::array<std::string_view, 1> kDeniedModes = {"reject_append"};
constexpr std::array<std::string_view, 2> kOperatorActions = {"disabled", "enabled"};
constexpr std::array<std::string_view, 4> kProviderKinds = {"live", "deterministic", "record", "replay"};

// ---- [paths]

Read<TesmarPathConfig> read_paths(const toml::node& n, const std::string& p) {
  TesmarPathConfig v;
  const std::array fields = {texts("ontology", v.ontology), texts("mappings", v.mappings), texts("prompts", v.prompts),
                             texts("schemas", v.schemas),   texts("fixtures", v.fixtures), texts("helpers", v.helpers)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarPathConfig"), fields); !r) return std::unexpected(r.error());
  return v;
}

// ---- [studio]

Read<TesmarStudioDisplayConfig> read_display(const toml::node& n, const std::string& p) {
  TesmarStudioDisplayConfig v;
  const std::array fields = {optional_text("name", v.name), optional_text("accent_color", v.accent_color)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarStudioDisplayConfig"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarStudioLocalDevSeedConfig> read_seed(const toml::node& n, const std::string& p) {
  TesmarStudioLocalDevSeedConfig v;
  const std::array fields = {text("lineage", v.lineage), text("fixture", v.fixture),
                             Field{"head", true, [&v](const toml::node& node, const std::string& path) -> Status {
                                     auto h = toml_read::read_u64(node, path);
                                     if (!h) return std::unexpected(h.error());
                                     v.head = *h;
                                     return {};
                                   }}};
  if (auto r = toml_read::read_record(n, p, shape("TesmarStudioLocalDevSeedConfig", 3), fields); !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarStudioConfig> read_studio(const toml::node& n, const std::string& p) {
  TesmarStudioConfig v;
  std::optional<TesmarStudioOperatorActions> actions;
  const std::array fields = {optional_text("default_example", v.default_example),
                             record("display", v.display, &read_display),
                             list_of("local_dev_seeds", v.local_dev_seeds, &read_seed),
                             enumeration("operator_actions", actions, "TesmarStudioOperatorActions", kOperatorActions)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarStudioConfig", 1), fields); !r)
    return std::unexpected(r.error());
  if (actions) v.operator_actions = *actions;
  return v;
}

// ---- [retention], [enterprise]

Read<TesmarRetentionConfig> read_retention(const toml::node& n, const std::string& p) {
  TesmarRetentionConfig v;
  const std::array fields = {optional_text("archive_after", v.archive_after)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarRetentionConfig"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarEnterpriseConfig> read_enterprise(const toml::node& n, const std::string& p) {
  TesmarEnterpriseConfig v;
  const std::array fields = {flag("strict", v.strict)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarEnterpriseConfig"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

// ---- [mapper_budgets.<mapper>]

constexpr std::string_view kUntaggedStringOrInteger = "data did not match any variant of untagged enum StringOrInteger";

// An integer that fits unsigned 64 bits, or a text; anything else fails as the untagged choice.
Read<std::variant<std::uint64_t, std::string>> read_string_or_integer(const toml::node& n, const std::string& p) {
  if (auto i = n.value_exact<std::int64_t>(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (auto s = n.value_exact<std::string>()) return *s;
  return std::unexpected(toml_read::error_at(n, p, std::string(kUntaggedStringOrInteger)));
}

Field count(std::string_view name, std::uint64_t& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = toml_read::read_u64(n, p);
            if (!v) return std::unexpected(v.error());
            out = *v;
            return {};
          }};
}

Field byte_size(std::string_view name, std::uint64_t& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = read_string_or_integer(n, p);
            if (!v) return std::unexpected(v.error());
            if (const auto* i = std::get_if<std::uint64_t>(&*v)) {
              out = *i;
              return {};
            }
            auto parsed = parse_byte_size(std::get<std::string>(*v));
            if (!parsed) return std::unexpected(toml_read::error_at(n, p, "invalid byte size: " + parsed.error()));
            out = *parsed;
            return {};
          }};
}

Field duration(std::string_view name, std::chrono::nanoseconds& out) {
  return {name, false, [&out](const toml::node& n, const std::string& p) -> Status {
            auto v = read_string_or_integer(n, p);
            if (!v) return std::unexpected(v.error());
            if (const auto* i = std::get_if<std::uint64_t>(&*v)) {
              out = to_nanoseconds(Duration{*i, 0});
              return {};
            }
            auto parsed = parse_duration_string(std::get<std::string>(*v));
            if (!parsed) return std::unexpected(toml_read::error_at(n, p, parsed.error()));
            out = to_nanoseconds(*parsed);
            return {};
          }};
}

Read<MapperResourceLimits> read_limits(const toml::node& n, const std::string& p) {
  MapperResourceLimits v;
  const std::array fields = {
      count("max_operations", v.max_operations),   byte_size("max_string_size", v.max_string_size),
      count("max_array_size", v.max_array_size),   count("max_expr_depth", v.max_expr_depth),
      byte_size("payload_limit", v.payload_limit), duration("timeout", v.timeout)};
  RecordShape limits_shape = shape("MapperResourceLimits");
  limits_shape.ignore_unknown = true;
  if (auto r = toml_read::read_record(n, p, limits_shape, fields); !r) return std::unexpected(r.error());
  return v;
}

// ---- [projections.<name>]

Read<TesmarProjectionHeadConfig> read_head(const toml::node& n, const std::string& p) {
  if (auto s = n.value_exact<std::string>()) return TesmarProjectionHeadConfig{*s};
  if (auto i = n.value_exact<std::int64_t>(); i && *i >= 0)
    return TesmarProjectionHeadConfig{static_cast<std::uint64_t>(*i)};
  return std::unexpected(
      toml_read::error_at(n, p, "data did not match any variant of untagged enum TesmarProjectionHeadConfig"));
}

Read<TesmarProjectionEvaluatorConfig> read_evaluator(const toml::node& n, const std::string& p) {
  auto v = toml_read::read_enum(n, p, "TesmarProjectionEvaluatorConfig", kEvaluators);
  if (!v) return std::unexpected(v.error());
  return TesmarProjectionEvaluatorConfig::Committed;
}

Read<TesmarProjectionSourceConfig> read_source(const toml::node& n, const std::string& p) {
  TesmarProjectionSourceConfig v;
  const std::array fields = {text("lineage", v.lineage), record("evaluator", v.evaluator, &read_evaluator, true),
                             record("head", v.head, &read_head, true)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarProjectionSourceConfig", 3), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarProjectionImportConfig> read_import(const toml::node& n, const std::string& p) {
  TesmarProjectionImportConfig v;
  const std::array fields = {text("name", v.name), text("projection", v.projection), text("lineage", v.lineage),
                             optional_record("evaluator", v.evaluator, &read_evaluator),
                             record("head", v.head, &read_head, true)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarProjectionImportConfig", 5), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarProjectionRelationConfig> read_relation(const toml::node& n, const std::string& p) {
  TesmarProjectionRelationConfig v;
  const std::array fields = {text("relation", v.relation), optional_text("from", v.from),
                             optional_text("allow", v.allow), texts("args", v.args)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarProjectionRelationConfig", 3), fields); !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarProjectionFreshnessConfig> read_freshness(const toml::node& n, const std::string& p) {
  TesmarProjectionFreshnessConfig v;
  const std::array fields = {optional_u64("max_lag_ms", v.max_lag_ms),
                             flag("block_effects_on_stale", v.block_effects_on_stale)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarProjectionFreshnessConfig", 1), fields); !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarProjectionConfig> read_projection(const toml::node& n, const std::string& p) {
  TesmarProjectionConfig v;
  const std::array fields = {optional_text("description", v.description),
                             record("source", v.source, &read_source, true),
                             list_of("imports", v.imports, &read_import),
                             texts("actor_bindings", v.actor_bindings),
                             list_of("relations", v.relations, &read_relation),
                             list_of("event_overrides", v.event_overrides, &read_relation),
                             enumeration("provenance", v.provenance, "TesmarProjectionProvenancePolicy", kProvenance),
                             optional_text("redaction", v.redaction),
                             optional_record("freshness", v.freshness, &read_freshness)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarProjectionConfig", 9), fields); !r)
    return std::unexpected(r.error());
  return v;
}

// ---- [write_policies.<id>]

Read<TesmarWriteObservationConfig> read_direct_observation(const toml::node& n, const std::string& p) {
  TesmarWriteObservationConfig v;
  const std::array fields = {text("kind", v.kind), optional_text("allow", v.allow), texts("args", v.args)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarWriteObservationConfig", 2), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarWritePolicyIdempotencyConfig> read_idempotency(const toml::node& n, const std::string& p) {
  TesmarWritePolicyIdempotencyConfig v;
  std::optional<TesmarWritePolicyIdempotencyMode> mode;
  const std::array fields = {enumeration("mode", mode, "TesmarWritePolicyIdempotencyMode", kIdempotencyModes, true),
                             optional_text("key_field", v.key_field)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarWritePolicyIdempotencyConfig", 2), fields); !r) {
    return std::unexpected(r.error());
  }
  v.mode = *mode;
  return v;
}

Read<TesmarWritePolicyConfig> read_write_policy(const toml::node& n, const std::string& p) {
  TesmarWritePolicyConfig v;
  const std::array fields = {optional_text("description", v.description),
                             enumeration("writer_kind", v.writer_kind, "TesmarWritePolicyWriterKind", kWriterKinds),
                             text("append_target", v.append_target),
                             list_of("direct_observations", v.direct_observations, &read_direct_observation),
                             texts("writes", v.writes),
                             texts("contributes_to", v.contributes_to),
                             texts("required_metadata", v.required_metadata),
                             optional_record("idempotency", v.idempotency, &read_idempotency),
                             enumeration("on_denied", v.on_denied, "TesmarWritePolicyDeniedMode", kDeniedModes)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarWritePolicyConfig", 9), fields); !r)
    return std::unexpected(r.error());
  return v;
}

// ---- [capabilities], [resources], [retry_policies]

Read<TesmarIntentCapabilityBinding> read_binding(const toml::node& n, const std::string& p) {
  TesmarIntentCapabilityBinding v;
  std::optional<TesmarEffectCapability> capability;
  const std::array fields = {
      enumeration("capability", capability, "TesmarEffectCapability", capabilities::kEffectCapabilityNames, true),
      optional_text("resource", v.resource),
      optional_text("result_kind", v.result_kind),
      texts("identity_keys", v.identity_keys),
      flag("review_routing", v.review_routing),
      optional_text("retry_policy", v.retry_policy)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarIntentCapabilityBinding", 1), fields); !r) {
    return std::unexpected(r.error());
  }
  v.capability = *capability;
  return v;
}

Read<TesmarCapabilityConfig> read_capabilities(const toml::node& n, const std::string& p) {
  TesmarCapabilityConfig v;
  const std::array fields = {
      texts("http_clients", v.http_clients), texts("models", v.models),  flag("timers", v.timers),
      flag("blob_store", v.blob_store),      flag("dev_log", v.dev_log), map_of("intents", v.intents, &read_binding)};
  RecordShape capability_shape = shape("TesmarCapabilityConfig");
  capability_shape.alias_from = "log_dev";
  capability_shape.alias_to = "dev_log";
  if (auto r = toml_read::read_record(n, p, capability_shape, fields); !r) return std::unexpected(r.error());
  return v;
}

Read<TesmarModelProviderMode> read_provider_mode(const toml::node& n, const std::string& p) {
  TesmarModelProviderMode v;
  std::optional<TesmarModelProviderKind> mode;
  const std::array fields = {enumeration("mode", mode, "TesmarModelProviderKind", kProviderKinds, true),
                             optional_text("script", v.script)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarModelProviderMode", 1), fields); !r)
    return std::unexpected(r.error());
  v.mode = *mode;
  return v;
}

Read<TesmarHttpResourceConfig> read_http_resource(const toml::node& n, const std::string& p) {
  TesmarHttpResourceConfig v;
  const std::array fields = {optional_text("base_url", v.base_url),
                             optional_text("credential_ref", v.credential_ref),
                             optional_text("replay", v.replay),
                             optional_record("provider_mode", v.provider_mode, &read_provider_mode),
                             texts("allowed_hosts", v.allowed_hosts),
                             flag("allow_private_network", v.allow_private_network),
                             optional_text("tls", v.tls)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarHttpResourceConfig", 7), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarModelResourceConfig> read_model_resource(const toml::node& n, const std::string& p) {
  TesmarModelResourceConfig v;
  const std::array fields = {optional_text("provider", v.provider),
                             optional_text("model", v.model),
                             optional_text("base_url", v.base_url),
                             optional_text("credential_ref", v.credential_ref),
                             optional_text("schema", v.schema),
                             optional_text("replay", v.replay),
                             optional_record("provider_mode", v.provider_mode, &read_provider_mode)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarModelResourceConfig", 7), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarResourceConfig> read_resources(const toml::node& n, const std::string& p) {
  TesmarResourceConfig v;
  const std::array fields = {map_of("http", v.http, &read_http_resource),
                             map_of("model", v.model, &read_model_resource)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarResourceConfig"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<EffectRetryPolicyConfig> read_retry_policy(const toml::node& n, const std::string& p) {
  EffectRetryPolicyConfig v;
  const std::array fields = {
      enumeration("backoff", v.backoff, "EffectRetryBackoff", capabilities::kBackoffTexts),
      optional_u64("initial_delay_ms", v.initial_delay_ms),
      optional_u64("max_delay_ms", v.max_delay_ms),
      enumeration("jitter", v.jitter, "EffectRetryJitter", capabilities::kJitterTexts),
      optional_u64("max_attempts", v.max_attempts),
      optional_u64("max_elapsed_ms", v.max_elapsed_ms),
      enumeration("on_exhausted", v.on_exhausted, "EffectRetryOnExhausted", capabilities::kOnExhaustedTexts)};
  if (auto r = toml_read::read_record(n, p, shape("EffectRetryPolicyConfig"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

// ---- [agents.<id>], [sensors.<id>], [proposers.<id>]

Read<TesmarAgentConfig> read_agent(const toml::node& n, const std::string& p) {
  TesmarAgentConfig v;
  const std::array fields = {optional_text("description", v.description),
                             optional_text("reads", v.reads),
                             optional_text("write_policy", v.write_policy),
                             texts("writes", v.writes),
                             texts("contributes_to", v.contributes_to),
                             map_of("interfaces", v.interfaces, &read_agent_interface),
                             texts("sensors", v.sensors),
                             texts("proposers", v.proposers),
                             texts("capabilities", v.capabilities),
                             texts("fixtures", v.fixtures)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarAgentConfig", 3), fields); !r)
    return std::unexpected(r.error());
  return v;
}

Read<TesmarAgentToolConfig> read_agent_tool(const toml::node& n, const std::string& p) {
  TesmarAgentToolConfig v;
  const std::array fields = {optional_text("description", v.description),
                             text("agent", v.agent),
                             optional_text("kind", v.kind),
                             optional_text("trigger_intent", v.trigger_intent),
                             optional_text("reads", v.reads),
                             optional_text("prompt", v.prompt),
                             optional_text("schema", v.schema),
                             texts("writes", v.writes),
                             texts("contributes_to", v.contributes_to),
                             texts("capabilities", v.capabilities),
                             texts("fixtures", v.fixtures)};
  if (auto r = toml_read::read_record(n, p, shape("TesmarAgentToolConfig", 7), fields); !r)
    return std::unexpected(r.error());
  return v;
}

}  // namespace

Read<TesmarProjectionSourceConfig> read_projection_source(const toml::node& n, const std::string& p) {
  return read_source(n, p);
}

Read<TesmarManifest> decode_manifest(const toml::table& document) {
  TesmarManifest v;
  const std::array fields = {text("app_id", v.app_id),
                             text("app_version", v.app_version),
                             record("paths", v.paths, &read_paths),
                             record("capabilities", v.capabilities, &read_capabilities),
                             record("resources", v.resources, &read_resources),
                             map_of("retry_policies", v.retry_policies, &read_retry_policy),
                             record("studio", v.studio, &read_studio),
                             record("retention", v.retention, &read_retention),
                             record("enterprise", v.enterprise, &read_enterprise),
                             map_of("mapper_budgets", v.mapper_budgets, &read_limits),
                             map_of("projections", v.projections, &read_projection),
                             map_of("write_policies", v.write_policies, &read_write_policy),
                             map_of("agents", v.agents, &read_agent),
                             map_of("sensors", v.sensors, &read_agent_tool),
                             map_of("proposers", v.proposers, &read_agent_tool)};
  if (auto r = toml_read::read_record(document, "", shape("TesmarManifest"), fields); !r)
    return std::unexpected(r.error());
  return v;
}

}  // namespace tesmar::shell::manifest
