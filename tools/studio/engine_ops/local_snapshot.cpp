#include "studio/engine_ops/local_snapshot.hpp"

#include "cli/app/snapshot.hpp"
#include "cli/studio_snapshot/assembly.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::studio::engine_ops {

std::expected<cli::studio_snapshot::StudioLiveSnapshot, cli::app::AppCommandError>
execute_load_local_studio_snapshot_for_lineage(const std::filesystem::path& start,
                                               const std::optional<std::string>& lineage_id) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) {
    return std::unexpected(cli::app::AppCommandError{cli::app::AppCommandError::Manifest{message(found.error())}});
  }
  const std::filesystem::path app_dir = *found;
  // The application and the store are released when this returns, whatever the outcome.
  auto app = cli::app::AppSnapshot::load_with_redaction_mode(app_dir, cli::app::RedactionMode::ResolveCredentials);
  if (!app) return std::unexpected(std::move(app.error()));
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(cli::app::store_error(std::move(store.error())));
  return cli::studio_snapshot::build_studio_live_snapshot(*app, *store, std::nullopt, lineage_id);
}

}  // namespace tesmar::studio::engine_ops
