#include "cli/cloud_bridge/hosted_preview.hpp"

#include "cli/app/write_policy.hpp"
#include "cli/cloud_bridge/hosted_replay.hpp"
#include "cli/serve/lineage_events.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::Array;
using core::json::Object;

const Value& member(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  return m ? *m : kNull;
}

std::optional<std::string> string_of(const Value& v) {
  if (v.is_string()) return v.as_string();
  return std::nullopt;
}

CloudPreviewAdmission refused(Value entry) {
  CloudPreviewAdmission a;
  a.entries.push_back(std::move(entry));
  return a;
}

}  // namespace

Value cloud_preview_diagnostic(std::string_view code, std::string_view severity, std::string_view message) {
  Object o;
  o.emplace("code", std::string(code));
  o.emplace("severity", std::string(severity));
  o.emplace("message", std::string(message));
  return Value(std::move(o));
}

std::expected<CloudPreviewAdmission, serve::ServeError> cloud_preview_policy_admission(
    const CloudCommands& commands, const CloudPreviewAdmissionRequest& r) {
  if (r.target_blocked || !r.package_matches) return CloudPreviewAdmission{};
  auto policy = serve::observation_request_write_policy_context(r.headers, r.state.allow_local_auth_fixture, r.body);
  if (!policy) return std::unexpected(policy.error());
  if (!*policy) {
    return refused(cloud_preview_diagnostic(
        "cloud.write_policy_required", "error",
        "Cloud observation append requires a declared write policy for this observation kind."));
  }
  const Value& o = r.observation;
  app::ObserveCommand command;
  command.lineage = r.lineage_id;
  command.kind = string_of(member(o, "kind")).value_or("");
  command.payload = serve::observation_payload_string(o.is_object() ? o.find("payload") : nullptr);
  if (auto s = string_of(member(member(o, "metadata"), "source"))) {
    command.source = *s;
  } else {
    command.source = string_of(member(o, "source")).value_or("studio:cloud-observation-preview");
  }
  const Value* ref = o.is_object() ? (o.find("ref") ? o.find("ref") : o.find("reference")) : nullptr;
  if (ref) command.observation_ref = string_of(*ref);
  const Value& idempotency = member(r.body, "idempotency");
  if (auto key = string_of(member(idempotency, "key")); key && !core::text::trim(*key).empty()) {
    command.idempotency_key = key;
  }
  command.idempotency_digest = string_of(member(idempotency, "digest"));
  command.idempotency_algorithm = string_of(member(idempotency, "algorithm"));
  command.write_policy = **policy;

  auto replay = cloud_hosted_worldview_replay_for(commands, r.state.app_dir, r.lineage_id, r.target.evaluator_digest,
                                                  std::nullopt);
  if (!replay) return std::unexpected(replay.error());
  if (replay->hosted.state != "available") {
    return refused(cloud_preview_diagnostic(
        "cloud.write_policy_hosted_unavailable", "error",
        "Cloud write policy admission requires hosted observations; hosted refresh is " + replay->hosted.state + "."));
  }
  if (!replay->replay) {
    return refused(cloud_preview_diagnostic("cloud.write_policy_replay_unavailable", "error",
                                            "Cloud write policy admission could not replay hosted observations."));
  }
  auto preview = app::observe_write_policy_preview_for_observations(
      r.snapshot, "hosted-cloud-write-policy", r.lineage_id, replay->hosted.hosted_observations, command, **policy);
  if (!preview) return std::unexpected(serve::app_error(preview.error()));
  CloudPreviewAdmission a;
  const Value& allowed = member(*preview, "allowed");
  a.allowed = allowed.is_bool() && allowed.as_bool();
  a.entries.push_back(std::move(*preview));
  if (replay->replay->state.observation_head < r.target_head) {
    a.entries.push_back(cloud_preview_diagnostic("cloud.write_policy_hosted_lag", "error",
                                                 "Cloud write policy admission is behind the selected target head."));
    a.allowed = false;
  }
  return a;
}

std::expected<Value, serve::ServeError> cloud_preview_target_json(const TargetReceipt& target,
                                                                  const app::AppSnapshot& snapshot,
                                                                  std::string_view status, std::string_view mode,
                                                                  bool cloud_semantics_available) {
  if (!target.target.is_object())
    return std::unexpected(serve::encode_error("cloud observation target is not an object"));
  Value out = target.target;
  Object preview;
  preview.emplace("status", std::string(status));
  preview.emplace("mode", std::string(mode));
  preview.emplace("source", "local_studio_engine");
  preview.emplace("hosted_commit_state", "not_executed");
  preview.emplace("cloud_semantics_available", cloud_semantics_available);
  preview.emplace("local_evaluator_digest", snapshot.evaluator_digest);
  preview.emplace("local_package_digest", snapshot.package_digest);
  preview.emplace("cloud_evaluator_digest", target.evaluator_digest ? Value(*target.evaluator_digest) : Value(nullptr));
  preview.emplace("cloud_package_digest", target.package_digest ? Value(*target.package_digest) : Value(nullptr));
  preview.emplace("replay_available", false);
  out.as_object().insert_or_assign("runtime", target.runtime);
  out.as_object().insert_or_assign("preview", Value(std::move(preview)));
  return out;
}

Value cloud_mapper_preview_unavailable(const std::string& lineage_id, std::uint64_t target_head,
                                       const Value& observation) {
  const std::string kind = string_of(member(observation, "kind")).value_or("");
  const bool has_kind = !core::text::trim(kind).empty();
  Object target;
  target.emplace("target_id", "cloud-preview:" + lineage_id);
  target.emplace("target_kind", "cloud_lineage");
  target.emplace("lineage_id", lineage_id);
  target.emplace("current_observation_head", target_head);
  target.emplace("writability", has_kind ? "writable" : "unavailable");
  target.emplace("create_lineage", false);
  Object relay;
  relay.emplace("observation_kind", kind);
  relay.emplace("requires_relay", false);
  relay.emplace("relay_namespaces", Array{});
  relay.emplace("predicates", Array{});
  Object deltas;
  deltas.emplace("mode", "schema_only");
  deltas.emplace("replay_available", false);
  for (std::string_view key : {"facts_added", "facts_removed", "intents_added", "intents_removed",
                               "contradictions_added", "contradictions_removed", "invariant_violations"}) {
    deltas.emplace(std::string(key), Array{});
  }
  deltas.emplace("summary", Value(nullptr));
  Array policy;
  if (!has_kind) {
    policy.push_back(cloud_preview_diagnostic("observation.kind_missing", "error",
                                              "Observation preview requires observation.kind."));
  }
  Object o;
  o.emplace("target", Value(std::move(target)));
  o.emplace("mapper_outputs", Array{});
  o.emplace("relay_classification", Value(std::move(relay)));
  o.emplace("derived_deltas", Value(std::move(deltas)));
  o.emplace("append_allowed", has_kind);
  o.emplace("policy_diagnostics", std::move(policy));
  o.emplace("warnings", Array{cloud_preview_diagnostic(
                            "cloud.preview.local_lineage_absent", "warning",
                            "Cloud preview could not reuse a local lineage cache; hosted write-policy admission "
                            "remains authoritative.")});
  o.emplace("redactions", Array{});
  return Value(std::move(o));
}

bool preview_denied_only_for_stale(const Value& preview) {
  const Value& list = member(preview, "policy_diagnostics");
  if (!list.is_array()) return false;
  bool stale = false;
  for (const Value& entry : list.as_array()) {
    const Value& severity = member(entry, "severity");
    const bool error = !severity.is_string() || severity.as_string() == "error";
    if (!error) continue;
    const Value& code = member(entry, "code");
    if (code.is_string() && code.as_string() == "observation_target.stale_head") {
      stale = true;
    } else {
      return false;
    }
  }
  return stale;
}

Value preview_payload_json_for_receipt(std::string_view payload) {
  auto parsed = core::json::parse(payload);
  return parsed ? std::move(*parsed) : Value(std::string(payload));
}

}  // namespace tesmar::cli::cloud_bridge
