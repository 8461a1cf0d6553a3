#include "cli/sessions/fork_source.hpp"

#include "cli/workbench/local_dev_seeds.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::sessions {

using app::AppCommandError;
using app::CommandErrorCode;

std::expected<std::optional<ForkSourceResolution>, AppCommandError> resolve_agent_interface_fork_source(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const shell::manifest::TesmarAgentInterfaceConfig& interface) {
  if (interface.lineage_policy != shell::manifest::TesmarAgentInterfaceLineagePolicy::ForkFrom) {
    return std::optional<ForkSourceResolution>{};
  }
  const std::string label = agent_id + "." + interface_id;
  if (!interface.fork_source) {
    return std::unexpected(app::coded(CommandErrorCode::ProjectionInvalid,
                                      "fork_from agent interface '" + label + "' requires fork_source"));
  }
  const auto& source = *interface.fork_source;
  const bool pinned = !source.head.is_named();
  const std::uint64_t pin = pinned ? std::get<std::uint64_t>(source.head.value) : 0;
  if (pinned) {
    auto manifest = shell::manifest::LoadedManifest::load(app_dir.string());
    if (!manifest)
      return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(manifest.error())}});
    auto store = shell::store::ObservationStore::open_app(app_dir);
    if (!store) return std::unexpected(app::store_error(std::move(store.error())));
    if (auto seeded = workbench::seed_studio_local_dev_fork_source(*manifest, *store, agent_id, interface_id,
                                                                   source.lineage, pin);
        !seeded) {
      return std::unexpected(std::move(seeded.error()));
    }
  }
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(app::store_error(std::move(store.error())));
  auto record = store->lineage(source.lineage);
  if (!record) {
    if (record.error().kind == shell::store::ObservationStoreError::Kind::UnknownLineage) {
      return std::unexpected(app::coded(
          CommandErrorCode::ProjectionInvalid,
          "fork_source for agent interface '" + label + "' references missing lineage '" + source.lineage + "'"));
    }
    return std::unexpected(app::store_error(std::move(record.error())));
  }
  const std::uint64_t head = record->head_observation_id;
  ForkSourceResolution out;
  out.source_lineage_id = source.lineage;
  out.observed_source_head = head;
  out.forked_observation_id = head;
  if (pinned) {
    if (head != pin)
      return std::unexpected(workbench::fork_source_ahead_error(agent_id, interface_id, source.lineage, pin, head));
    out.requested_source_head = core::json::Value(pin);
  } else {
    out.requested_source_head = core::json::Value(std::get<std::string>(source.head.value));
  }
  return std::optional(std::move(out));
}

core::json::Value fork_source_receipt_json(const ForkSourceResolution& r) {
  core::json::Object receipt;
  receipt.emplace("forked_observation_id", r.forked_observation_id);
  receipt.emplace("observed_source_head", r.observed_source_head);
  receipt.emplace("parent_lineage_id", r.source_lineage_id);
  receipt.emplace("requested_source_head", r.requested_source_head);
  receipt.emplace("source_lineage_id", r.source_lineage_id);
  return core::json::Value(std::move(receipt));
}

}  // namespace tesmar::cli::sessions
