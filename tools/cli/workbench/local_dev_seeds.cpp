#include "cli/workbench/local_dev_seeds.hpp"

#include <optional>
#include <vector>

namespace tesmar::cli::workbench {
namespace {

using app::AppCommandError;
using app::CommandErrorCode;
using shell::manifest::TesmarStudioLocalDevSeedConfig;
using shell::store::ObservationStoreError;

AppCommandError invalid(std::string message) {
  return app::coded(CommandErrorCode::ProjectionInvalid, std::move(message));
}

// A lineage the store does not know has head 0.
std::expected<std::uint64_t, AppCommandError> lineage_head(shell::store::ObservationStore& store,
                                                           const std::string& lineage_id) {
  auto record = store.lineage_optional(lineage_id);
  if (!record) return std::unexpected(app::store_error(std::move(record.error())));
  return *record ? (*record)->head_observation_id : 0;
}

const TesmarStudioLocalDevSeedConfig* seed_for(const shell::manifest::TesmarManifest& manifest,
                                               const std::string& lineage_id) {
  for (const auto& seed : manifest.studio.local_dev_seeds) {
    if (seed.lineage == lineage_id) return &seed;
  }
  return nullptr;
}

bool same(const shell::store::Observation& a, const shell::store::Observation& b) {
  return a.kind == b.kind && a.payload == b.payload && a.ref == b.ref && a.observed_at == b.observed_at &&
         a.source == b.source;
}

// A few passes are enough: a pass that loses the race sees the winner's observations as the
// fixture's prefix and then has nothing or less to add.
constexpr int kSeedPasses = 4;

}  // namespace

AppCommandError fork_source_ahead_error(const std::string& agent_id, const std::string& interface_id,
                                        const std::string& lineage_id, std::uint64_t pinned_head,
                                        std::uint64_t current_head) {
  return invalid("fork_source for agent interface '" + agent_id + "." + interface_id + "' requires lineage '" +
                 lineage_id + "' at pinned head " + std::to_string(pinned_head) + ", but current head is " +
                 std::to_string(current_head));
}

std::expected<void, AppCommandError> append_studio_local_dev_seed(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& projection_label,
    const std::string& import_label, const TesmarStudioLocalDevSeedConfig& seed, std::uint64_t required_head,
    std::uint64_t current_head) {
  if (seed.head < required_head) {
    return std::unexpected(invalid("Studio Local Dev seed for lineage '" + seed.lineage + "' ends at head " +
                                   std::to_string(seed.head) + ", but projection '" + projection_label + "' import '" +
                                   import_label + "' requires head " + std::to_string(required_head)));
  }
  auto fixture = shell::store::parse_observation_jsonl(app_dir / seed.fixture);
  if (!fixture) return std::unexpected(app::store_error(std::move(fixture.error())));
  if (fixture->size() < required_head) {
    return std::unexpected(invalid("Studio Local Dev seed fixture '" + seed.fixture + "' has " +
                                   std::to_string(fixture->size()) + " observations, but projection '" +
                                   projection_label + "' import '" + import_label + "' requires head " +
                                   std::to_string(required_head)));
  }
  std::uint64_t head = current_head;
  for (int pass = 0; pass < kSeedPasses; ++pass) {
    if (head >= required_head) return {};
    if (head > 0) {
      auto existing = store.read_lineage(seed.lineage);
      if (!existing) return std::unexpected(app::store_error(std::move(existing.error())));
      if (existing->size() < head) {
        return std::unexpected(invalid("lineage '" + seed.lineage + "' reported head " + std::to_string(head) +
                                       ", but only " + std::to_string(existing->size()) +
                                       " observations could be read"));
      }
      for (std::uint64_t i = 0; i < head; ++i) {
        if (!same((*existing)[i].observation, (*fixture)[i])) {
          return std::unexpected(invalid("Studio Local Dev seed for lineage '" + seed.lineage +
                                         "' cannot extend existing observation #" + std::to_string(i + 1) +
                                         " because it does not match fixture '" + seed.fixture + "'"));
        }
      }
    }
    const std::vector<shell::store::Observation> missing(fixture->begin() + static_cast<std::ptrdiff_t>(head),
                                                         fixture->begin() + static_cast<std::ptrdiff_t>(required_head));
    auto appended = store.append_observations_at_head(seed.lineage, head, missing);
    if (!appended) return std::unexpected(app::store_error(std::move(appended.error())));
    if (*appended) return {};
    // Another writer moved the lineage between the check and the append: check again.
    auto moved = lineage_head(store, seed.lineage);
    if (!moved) return std::unexpected(moved.error());
    head = *moved;
  }
  return std::unexpected(invalid("Studio Local Dev seed for lineage '" + seed.lineage +
                                 "' could not be applied while other writers kept extending it"));
}

std::expected<void, AppCommandError> seed_studio_local_dev_projection_imports(const std::filesystem::path& app_dir,
                                                                              const std::string& projection) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(loaded.error())}});
  const auto& manifest = loaded->manifest();
  if (manifest.studio.local_dev_seeds.empty()) return {};
  const auto found = manifest.projections.find(projection);
  if (found == manifest.projections.end())
    return std::unexpected(invalid("projection '" + projection + "' is not declared"));
  if (found->second.imports.empty()) return {};
  auto store = shell::store::ObservationStore::open_app(app_dir);
  if (!store) return std::unexpected(app::store_error(std::move(store.error())));
  for (const auto& import : found->second.imports) {
    if (import.head.is_named()) continue;
    const std::uint64_t pinned = std::get<std::uint64_t>(import.head.value);
    auto head = lineage_head(*store, import.lineage);
    if (!head) return std::unexpected(head.error());
    if (*head >= pinned) continue;
    const auto* seed = seed_for(manifest, import.lineage);
    if (!seed) continue;
    if (auto r = append_studio_local_dev_seed(app_dir, *store, projection, import.name, *seed, pinned, *head); !r) {
      return r;
    }
  }
  return {};
}

std::expected<void, AppCommandError> seed_studio_local_dev_fork_source(
    const shell::manifest::LoadedManifest& manifest, shell::store::ObservationStore& store, const std::string& agent_id,
    const std::string& interface_id, const std::string& lineage_id, std::uint64_t pinned_head) {
  auto head = lineage_head(store, lineage_id);
  if (!head) return std::unexpected(head.error());
  if (pinned_head < *head) {
    return std::unexpected(fork_source_ahead_error(agent_id, interface_id, lineage_id, pinned_head, *head));
  }
  if (pinned_head == *head) return {};
  const auto* seed = seed_for(manifest.manifest(), lineage_id);
  if (!seed) {
    return std::unexpected(invalid("fork_source for agent interface '" + agent_id + "." + interface_id +
                                   "' requires lineage '" + lineage_id + "' at pinned head " +
                                   std::to_string(pinned_head) +
                                   ", but no matching studio.local_dev_seeds entry is declared"));
  }
  return append_studio_local_dev_seed(manifest.app_dir(), store, "agent-interface:" + agent_id + "." + interface_id,
                                      "fork_source", *seed, pinned_head, *head);
}

}  // namespace tesmar::cli::workbench
