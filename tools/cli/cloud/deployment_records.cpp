#include "cli/cloud/deployment_records.hpp"

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;
namespace rv = shell::runtime_version;

// A string member that may be missing (the default) but not null or of another type.
std::expected<std::string, Error> string_or(const RecordReader& r, std::string_view key, std::string fallback) {
  const Value* v = r.find(key);
  if (v == nullptr) return fallback;
  return core::json::read_string(*v);
}

// The twelve leading members both records share (identity of the deployment and its evaluator
// component), in their written order.
template <class Record>
void write_shared_head(core::json::Writer& w, const Record& rec) {
  w.member("schema_version", rec.schema_version);
  w.member("project_id", rec.project_id);
  w.member("app_id", rec.app_id);
  w.member("environment_id", rec.environment_id);
  w.member("lineage_id", rec.lineage_id);
  w.member("evaluator_digest", rec.evaluator_digest);
  w.member("package_digest", rec.package_digest);
  w.member("runtime_role", rec.runtime_role);
  w.member("evaluator_component_digest", rec.evaluator_component_digest);
  w.member("evaluator_wit_digest", rec.evaluator_wit_digest);
  w.member("component_abi_version", rec.component_abi_version);
  w.member("runtime_profile_digest", rec.runtime_profile_digest);
}

template <class Record>
std::expected<void, Error> read_shared_head(const RecordReader& r, Record& rec, std::string_view schema) {
  rec.schema_version = TESMAR_TRY(string_or(r, "schema_version", std::string(schema)));
  rec.project_id = TESMAR_TRY(r.string("project_id"));
  rec.app_id = TESMAR_TRY(r.string("app_id"));
  rec.environment_id = TESMAR_TRY(r.string("environment_id"));
  rec.lineage_id = TESMAR_TRY(r.string("lineage_id"));
  rec.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  rec.package_digest = TESMAR_TRY(r.string("package_digest"));
  rec.runtime_role = TESMAR_TRY(string_or(r, "runtime_role", default_cloud_runtime_role()));
  rec.evaluator_component_digest =
      TESMAR_TRY(string_or(r, "evaluator_component_digest", hosted_evaluator_component_digest()));
  rec.evaluator_wit_digest = TESMAR_TRY(string_or(r, "evaluator_wit_digest", rv::evaluator_wit_digest()));
  rec.component_abi_version = TESMAR_TRY(string_or(r, "component_abi_version", default_cloud_component_abi_version()));
  rec.runtime_profile_digest =
      TESMAR_TRY(string_or(r, "runtime_profile_digest", default_cloud_runtime_profile_digest()));
  return {};
}

// The members both records share, read with their defaults.
struct SharedTail {
  CloudEffectBrokerState effect_broker;
  CloudPackageCompatibility compatibility;
  rv::RuntimeIdentity runtime_identity;
  rv::RuntimeCompatibilityReport runtime_compatibility;
};

std::expected<SharedTail, Error> read_shared_tail(const RecordReader& r) {
  SharedTail t;
  if (const Value* v = r.find("effect_broker")) {
    t.effect_broker = TESMAR_TRY(CloudEffectBrokerState::from_value(*v));
  } else {
    t.effect_broker = cloud_effect_broker_state({});
  }
  if (const Value* v = r.find("compatibility")) {
    t.compatibility = TESMAR_TRY(CloudPackageCompatibility::from_value(*v));
  } else {
    t.compatibility = legacy_unknown_cloud_package_compatibility();
  }
  if (const Value* v = r.find("runtime_identity")) {
    t.runtime_identity = TESMAR_TRY(rv::runtime_identity_from_json(*v));
  } else {
    t.runtime_identity = rv::cloud_runtime_cell_identity();
  }
  if (const Value* v = r.find("runtime_compatibility")) {
    t.runtime_compatibility = TESMAR_TRY(rv::runtime_compatibility_report_from_json(*v));
  } else {
    t.runtime_compatibility = default_cloud_runtime_compatibility();
  }
  return t;
}

void write_shared_tail(core::json::Writer& w, const CloudEffectBrokerState& broker,
                       const CloudPackageCompatibility& compatibility, const rv::RuntimeIdentity& identity,
                       const rv::RuntimeCompatibilityReport& report) {
  w.key("effect_broker");
  broker.write_json(w);
  w.key("compatibility");
  compatibility.write_json(w);
  w.key("runtime_identity");
  identity.write_json(w);
  w.key("runtime_compatibility");
  report.write_json(w);
}

}  // namespace

std::string default_cloud_runtime_role() { return "wasm_authoritative"; }
std::string default_cloud_component_abi_version() { return "tesmar.evaluator-wasm-abi.v1"; }
std::string default_cloud_runtime_profile_digest() { return "sha256:tesmar-runtime-profile-v1"; }
std::string default_cloud_redaction_status() { return "unknown"; }
std::string default_cloud_deployment_lifecycle_status() { return "deployed"; }
std::string default_activation_lifecycle_status() { return "active"; }

rv::RuntimeCompatibilityReport cloud_runtime_compatibility_report(
    std::optional<std::string> evaluator_digest, std::optional<std::string> package_digest, bool management_available,
    bool runtime_cell_available, std::vector<rv::RuntimeCompatibilityDiagnostic> diagnostics) {
  rv::RuntimeCompatibilityInput in;
  in.local_identity = rv::local_cli_runtime_identity();
  if (management_available) in.management_identity = rv::cloud_management_runtime_identity();
  if (runtime_cell_available) {
    in.runtime_cell_identity = rv::cloud_runtime_cell_identity();
    in.hosted_evaluator_identity = rv::hosted_evaluator_runtime_identity();
    in.effect_broker_identity = rv::managed_effect_broker_runtime_identity();
  }
  in.evaluator_digest = std::move(evaluator_digest);
  in.package_digest = std::move(package_digest);
  in.management_available = management_available;
  in.runtime_cell_available = runtime_cell_available;
  in.diagnostics = std::move(diagnostics);
  return rv::runtime_compatibility_report(std::move(in));
}

rv::RuntimeCompatibilityReport default_cloud_runtime_compatibility() {
  return cloud_runtime_compatibility_report(std::nullopt, std::nullopt, true, true, {});
}

void CloudDeploymentRecord::write_json(core::json::Writer& w) const {
  w.begin_object();
  write_shared_head(w, *this);
  w.member("source_app_identity", source_app_identity);
  w.member("redaction_status", redaction_status);
  w.member("package_artifact", package_artifact);
  w.member("package_artifact_digest", package_artifact_digest);
  w.member("verification_status", verification_status_text(verification_status));
  w.member("verification_bundle", verification_bundle);
  w.member("lifecycle_status", lifecycle_status);
  if (archived_at) w.member("archived_at", *archived_at);
  if (archive_reason) w.member("archive_reason", *archive_reason);
  w.key("effect_capabilities");
  w.begin_array();
  for (const auto& c : effect_capabilities) c.write_json(w);
  w.end_array();
  write_shared_tail(w, effect_broker, compatibility, runtime_identity, runtime_compatibility);
  w.member("deployed_at", deployed_at);
  w.end_object();
}

std::expected<CloudDeploymentRecord, Error> CloudDeploymentRecord::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudDeploymentRecord"));
  CloudDeploymentRecord d;
  TESMAR_TRY(read_shared_head(r, d, kDeploymentRecordSchema));
  d.source_app_identity = TESMAR_TRY(string_or(r, "source_app_identity", ""));
  d.redaction_status = TESMAR_TRY(string_or(r, "redaction_status", default_cloud_redaction_status()));
  d.package_artifact = TESMAR_TRY(r.string("package_artifact"));
  d.package_artifact_digest = TESMAR_TRY(r.string("package_artifact_digest"));
  d.verification_status = TESMAR_TRY(verification_status_from_value(*TESMAR_TRY(r.required("verification_status"))));
  d.verification_bundle = TESMAR_TRY(r.string("verification_bundle"));
  d.lifecycle_status = TESMAR_TRY(string_or(r, "lifecycle_status", default_cloud_deployment_lifecycle_status()));
  d.archived_at = TESMAR_TRY(r.optional_string("archived_at"));
  d.archive_reason = TESMAR_TRY(r.optional_string("archive_reason"));
  if (const Value* caps = r.find("effect_capabilities")) {
    if (!caps->is_array()) return std::unexpected(core::json::invalid_type(*caps, "a sequence"));
    for (const auto& c : caps->as_array()) {
      d.effect_capabilities.push_back(TESMAR_TRY(CloudEffectCapabilityConfig::from_value(c)));
    }
  }
  auto tail = TESMAR_TRY(read_shared_tail(r));
  d.effect_broker = std::move(tail.effect_broker);
  d.compatibility = std::move(tail.compatibility);
  d.runtime_identity = std::move(tail.runtime_identity);
  d.runtime_compatibility = std::move(tail.runtime_compatibility);
  d.deployed_at = TESMAR_TRY(r.string("deployed_at"));
  return d;
}

std::expected<CloudDeploymentRecord, Error> CloudDeploymentRecord::from_json(std::string_view text) {
  return from_value(TESMAR_TRY(core::json::parse(text)));
}

void CloudActivationRecord::write_json(core::json::Writer& w) const {
  w.begin_object();
  write_shared_head(w, *this);
  w.key("activation_epoch");
  w.unsigned_integer(activation_epoch);
  w.member("activation_identity", activation_identity);
  w.member("lifecycle_status", lifecycle_status);
  w.key("effect_authoritative");
  w.boolean(effect_authoritative);
  w.member("effect_execution_status", effect_execution_status);
  write_shared_tail(w, effect_broker, compatibility, runtime_identity, runtime_compatibility);
  w.member("promoted_at", promoted_at);
  w.end_object();
}

std::expected<CloudActivationRecord, Error> CloudActivationRecord::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudActivationRecord"));
  CloudActivationRecord a;
  TESMAR_TRY(read_shared_head(r, a, kActivationRecordSchema));
  a.activation_epoch = TESMAR_TRY(r.u64("activation_epoch"));
  a.activation_identity = TESMAR_TRY(string_or(r, "activation_identity", ""));
  a.lifecycle_status = TESMAR_TRY(string_or(r, "lifecycle_status", default_activation_lifecycle_status()));
  if (const Value* v = r.find("effect_authoritative")) {
    if (!v->is_bool()) return std::unexpected(core::json::invalid_type(*v, "a boolean"));
    a.effect_authoritative = v->as_bool();
  }
  a.effect_execution_status = TESMAR_TRY(string_or(r, "effect_execution_status", default_effect_execution_status()));
  auto tail = TESMAR_TRY(read_shared_tail(r));
  a.effect_broker = std::move(tail.effect_broker);
  a.compatibility = std::move(tail.compatibility);
  a.runtime_identity = std::move(tail.runtime_identity);
  a.runtime_compatibility = std::move(tail.runtime_compatibility);
  a.promoted_at = TESMAR_TRY(r.string("promoted_at"));
  return a;
}

std::expected<CloudActivationRecord, Error> CloudActivationRecord::from_json(std::string_view text) {
  return from_value(TESMAR_TRY(core::json::parse(text)));
}

}  // namespace tesmar::cli::app::cloud
