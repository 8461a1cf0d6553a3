#include "shell/managed_cloud_v1/canary.hpp"

#include "shell/sequencer/in_memory_sequencer.hpp"
#include "shell/wasm_authority/canary.hpp"
#include "shell/wasm_authority/error.hpp"
#include "shell/wasm_authority/host.hpp"

namespace tesmar::shell::managed_cloud_v1 {
namespace {

constexpr std::string_view kLineage = "lineage-managed-cloud-v1";

}  // namespace

capabilities::RuntimeScope fixture_scope() {
  capabilities::RuntimeScope s;
  s.tenant_id = "tenant-managed";
  s.project_id = "project-managed";
  s.app_id = "app-managed";
  s.environment_id = "prod";
  s.lineage_id = std::string(kLineage);
  s.evaluator_digest = "sha256:evaluator-managed-cloud-v1";
  s.package_digest = "sha256:package-managed-cloud-v1";
  s.activation_epoch = 1;
  return s;
}

std::expected<void, std::string> assert_projection_planes(
    const std::vector<runtime_api::RuntimeProjectionRecord>& rows) {
  using K = runtime_api::RuntimeProjectionRecordKind;
  auto has = [&](K kind) {
    for (const auto& r : rows) {
      if (r.record_kind == kind) return true;
    }
    return false;
  };
  if (!has(K::Fact)) return std::unexpected(std::string("facts"));
  if (!has(K::Intent)) return std::unexpected(std::string("intents"));
  if (!has(K::Effect)) return std::unexpected(std::string("effects"));
  for (const auto& r : rows) {
    if (!r.payload.is_object() || r.payload.as_object().find("provenance") == r.payload.as_object().end()) {
      return std::unexpected(std::string("provenance"));
    }
  }
  return {};
}

std::expected<ManagedCloudCanaryOutcome, std::string> run_managed_cloud_v1_local_canary() {
  const auto scope = fixture_scope();
  sequencer::InMemorySequencer seq;
  const std::string lineage(kLineage);
  if (auto r = seq.ensure_lineage(lineage); !r) return std::unexpected("sequencer: " + sequencer::message(r.error()));
  sequencer::PromoteActivationRequest promote;
  promote.lineage_id = lineage;
  promote.evaluator_digest = scope.evaluator_digest;
  promote.package_digest = scope.package_digest;
  promote.reason = "managed Cloud V1 local canary";
  if (auto r = seq.promote_activation(promote); !r)
    return std::unexpected("sequencer: " + sequencer::message(r.error()));
  sequencer::AppendObservationsRequest append;
  append.lineage_id = lineage;
  append.observations.push_back({"canary.message.received",
                                 R"({"message_id":"msg-1","subject":"Managed Cloud canary"})", "canary#1", "",
                                 "managed-cloud-canary"});
  auto appended = seq.append_observations(append);
  if (!appended) return std::unexpected("sequencer: " + sequencer::message(appended.error()));
  sequencer::ReadObservationRangeRequest range;
  range.lineage_id = lineage;
  range.from = 1;
  range.limit = 32;
  range.at_head = appended->head;
  auto read = seq.read_observation_range(range);
  if (!read) return std::unexpected("sequencer: " + sequencer::message(read.error()));

  auto run = wasm_authority::run_embedded_authoritative_evaluator(
      wasm_authority::evaluator_request_for_observations(scope, read->observations, appended->head));
  if (!run) return std::unexpected("evaluator: " + wasm_authority::message(run.error()));
  if (run->generic_interpreter) return std::unexpected(std::string("evaluator: run was not authoritative"));
  if (auto planes = assert_projection_planes(run->output.projections); !planes) {
    return std::unexpected("projection plane missing: " + planes.error());
  }

  capabilities::EffectAdmissionPolicyRequest admission;
  admission.scope = scope;
  admission.authority = {run->output.scope.evaluator_digest, run->output.scope.package_digest,
                         run->output.scope.activation_epoch, run->output.observation_head};
  admission.intent_id = "intent:runtime.log_dev:lineage-managed-cloud-v1#1";
  admission.observation_head = run->output.observation_head;
  admission.allowed_capabilities = {"log.dev"};
  admission.capability = capabilities::TesmarEffectCapability::LogDev;
  admission.run_role = capabilities::RuntimeRole::LocalAuthoritative;
  admission.grant_epochs = {1};
  if (auto admitted = capabilities::admit_effect_intent(admission); !admitted) {
    return std::unexpected("effect admission: " + capabilities::message(admitted.error()));
  }
  if (auto digests = wasm_authority::semantic_digest_set(run->output); !digests) {
    return std::unexpected("semantic digests: " + wasm_authority::message(digests.error()));
  }
  return ManagedCloudCanaryOutcome{local_canary_evidence()};
}

}  // namespace tesmar::shell::managed_cloud_v1
