#include "cli/dev/session_state.hpp"
#include "cli/dev/studio_snapshot.hpp"

namespace tesmar::cli::dev {

std::expected<core::json::Value, app::AppCommandError> load_studio_snapshot(SessionState&) {
  return std::unexpected(app::rejected("studio_live_snapshot is not available yet"));
}

std::string studio_snapshot_lineage(const core::json::Value& snapshot) {
  const auto* lineage = snapshot.find("lineage");
  const auto* id = lineage != nullptr ? lineage->find("lineage_id") : nullptr;
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

}  // namespace tesmar::cli::dev
