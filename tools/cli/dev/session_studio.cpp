#include "cli/dev/session_state.hpp"
#include "cli/dev/studio_snapshot.hpp"
#include "cli/studio_snapshot/assembly.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::dev {

std::expected<core::json::Value, app::AppCommandError> load_studio_snapshot(SessionState& state) {
  auto snapshot = state.load_app();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  state.update_loaded_app(*snapshot);
  if (auto head = state.refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
  auto store = shell::store::ObservationStore::open_app(state.app_dir);
  if (!store) return std::unexpected(app::store_error(std::move(store.error())));
  auto model = studio_snapshot::build_studio_live_snapshot(*snapshot, *store, state.status(), std::nullopt);
  if (!model) return std::unexpected(std::move(model.error()));
  return model->to_json_value();
}

std::string studio_snapshot_lineage(const core::json::Value& snapshot) {
  const auto* lineage = snapshot.find("lineage");
  const auto* id = lineage != nullptr ? lineage->find("lineage_id") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

}  // namespace tesmar::cli::dev
