#include "cli/cloud/local_cell.hpp"

#include <sys/stat.h>

#include "cli/app/artifact_files.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;

void optional_member(core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.member(key, *v);
}

// A list member that may be missing (empty) but must be a list when present.
template <class T, class Read>
std::expected<std::vector<T>, Error> list_or_empty(const RecordReader& r, std::string_view key, bool required,
                                                   Read read) {
  std::vector<T> out;
  const Value* v = r.find(key);
  if (v == nullptr) {
    if (required) return std::unexpected(core::json::missing_field(key));
    return out;
  }
  if (!v->is_array()) return std::unexpected(core::json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) out.push_back(TESMAR_TRY(read(item)));
  return out;
}

}  // namespace

void CloudObservationRecord::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("observation_class", observation_class);
  w.member("payload", payload);
  w.member("observed_at", observed_at);
  optional_member(w, "observation_ref", observation_ref);
  optional_member(w, "observation_digest", observation_digest);
  optional_member(w, "idempotency_key", idempotency_key);
  optional_member(w, "idempotency_digest", idempotency_digest);
  optional_member(w, "idempotency_algorithm", idempotency_algorithm);
  w.end_object();
}

std::expected<CloudObservationRecord, Error> CloudObservationRecord::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudObservationRecord"));
  CloudObservationRecord o;
  o.lineage_id = TESMAR_TRY(r.string("lineage_id"));
  o.observation_class = TESMAR_TRY(r.string("observation_class"));
  o.payload = *TESMAR_TRY(r.required("payload"));
  o.observed_at = TESMAR_TRY(r.string("observed_at"));
  o.observation_ref = TESMAR_TRY(r.optional_string("observation_ref"));
  o.observation_digest = TESMAR_TRY(r.optional_string("observation_digest"));
  o.idempotency_key = TESMAR_TRY(r.optional_string("idempotency_key"));
  o.idempotency_digest = TESMAR_TRY(r.optional_string("idempotency_digest"));
  o.idempotency_algorithm = TESMAR_TRY(r.optional_string("idempotency_algorithm"));
  return o;
}

void CloudExportReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("lineage_id", lineage_id);
  w.member("package_digest", package_digest);
  w.member("evaluator_digest", evaluator_digest);
  w.member("migration_package", migration_package);
  w.member("migration_package_digest", migration_package_digest);
  w.key("local_replay_handoff");
  w.boolean(local_replay_handoff);
  w.member("exported_at", exported_at);
  w.end_object();
}

std::expected<CloudExportReceipt, Error> CloudExportReceipt::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudExportReceipt"));
  CloudExportReceipt e;
  e.version = TESMAR_TRY(r.string("version"));
  e.provider = TESMAR_TRY(r.string("provider"));
  e.lineage_id = TESMAR_TRY(r.string("lineage_id"));
  e.package_digest = TESMAR_TRY(r.string("package_digest"));
  e.evaluator_digest = TESMAR_TRY(r.string("evaluator_digest"));
  e.migration_package = TESMAR_TRY(r.string("migration_package"));
  e.migration_package_digest = TESMAR_TRY(r.string("migration_package_digest"));
  e.local_replay_handoff = TESMAR_TRY(r.boolean("local_replay_handoff"));
  e.exported_at = TESMAR_TRY(r.string("exported_at"));
  return e;
}

void LocalCloudCellState::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.key("deployments");
  w.begin_array();
  for (const auto& d : deployments) d.write_json(w);
  w.end_array();
  w.key("live_activation");
  if (live_activation) {
    live_activation->write_json(w);
  } else {
    w.null();
  }
  w.key("exports");
  w.begin_array();
  for (const auto& e : exports) e.write_json(w);
  w.end_array();
  w.key("runtime_tokens");
  w.begin_array();
  for (const auto& t : runtime_tokens) t.write_json(w);
  w.end_array();
  w.key("observations");
  w.begin_array();
  for (const auto& o : observations) o.write_json(w);
  w.end_array();
  w.key("lineage_heads");
  w.begin_object();
  for (const auto& [lineage, head] : lineage_heads) {
    w.key(lineage);
    w.unsigned_integer(head);
  }
  w.end_object();
  w.end_object();
}

std::expected<LocalCloudCellState, Error> LocalCloudCellState::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct LocalCloudCellState"));
  LocalCloudCellState s;
  s.version = TESMAR_TRY(r.string("version"));
  s.deployments =
      TESMAR_TRY(list_or_empty<CloudDeploymentRecord>(r, "deployments", true, CloudDeploymentRecord::from_value));
  if (const Value* a = r.find("live_activation"); a != nullptr && !a->is_null()) {
    s.live_activation = TESMAR_TRY(CloudActivationRecord::from_value(*a));
  }
  s.exports = TESMAR_TRY(list_or_empty<CloudExportReceipt>(r, "exports", true, CloudExportReceipt::from_value));
  s.runtime_tokens = TESMAR_TRY(
      list_or_empty<CloudRuntimeTokenRecord>(r, "runtime_tokens", false, CloudRuntimeTokenRecord::from_value));
  s.observations =
      TESMAR_TRY(list_or_empty<CloudObservationRecord>(r, "observations", false, CloudObservationRecord::from_value));
  if (const Value* heads = r.find("lineage_heads")) {
    if (!heads->is_object()) return std::unexpected(core::json::invalid_type(*heads, "a map"));
    for (const auto& [lineage, head] : heads->as_object()) {
      s.lineage_heads.emplace(lineage, TESMAR_TRY(core::json::read_u64(head)));
    }
  }
  return s;
}

std::expected<LocalCloudCellState, Error> LocalCloudCellState::from_json(std::string_view text) {
  return from_value(TESMAR_TRY(core::json::parse(text)));
}

std::expected<LocalCloudCellState, AppCommandError> load_cell_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LocalCloudCellState{};
  const std::string text = TESMAR_TRY(read_artifact_bytes(path));
  auto state = LocalCloudCellState::from_json(text);
  if (!state) {
    return std::unexpected(
        AppCommandError{AppCommandError::DecodeArtifact{path.string(), core::json::message(state.error())}});
  }
  return std::move(*state);
}

std::expected<void, AppCommandError> write_json_text(const std::filesystem::path& path, std::string_view text) {
  return write_bytes_artifact(path, text);
}

std::expected<void, AppCommandError> remember_cloud_lineage_head(const std::filesystem::path& cell_path,
                                                                 std::string_view lineage_id, std::uint64_t head) {
  auto cell = TESMAR_TRY(load_cell_state(cell_path));
  auto [it, inserted] = cell.lineage_heads.emplace(std::string(lineage_id), head);
  if (!inserted && it->second < head) it->second = head;
  return write_json(cell_path, cell);
}

std::expected<CloudDeploymentRecord, AppCommandError> latest_deployment_for_lineage(
    const std::vector<CloudDeploymentRecord>& deployments, std::string_view lineage_id) {
  for (auto it = deployments.rbegin(); it != deployments.rend(); ++it) {
    if (it->lineage_id == lineage_id) return *it;
  }
  return std::unexpected(
      cloud_error("no hosted deployment has been recorded for lineage '" + std::string(lineage_id) + "'"));
}

CloudEffectBrokerState cloud_effect_broker_for_cell(const LocalCloudCellState& cell) {
  if (cell.live_activation) return cell.live_activation->effect_broker;
  if (!cell.deployments.empty()) return cell.deployments.back().effect_broker;
  return cloud_effect_broker_state({});
}

}  // namespace tesmar::cli::app::cloud
