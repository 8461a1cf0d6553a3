// Installing an example into the workspace root: a fresh copy, a repair of a managed install, or
// leaving a managed or user-owned directory alone; `force` replaces the directory.
#include <unistd.h>

#include <random>

#include "cli/examples_catalog/examples_catalog.hpp"

namespace tesmar::cli::examples_catalog {
namespace {

ExampleInstallReport report(const ExampleCatalogEntry& entry, bool repaired, bool skipped, bool user_owned,
                            std::string message) {
  return ExampleInstallReport{entry.registry.id, entry.registry.app_id, entry.install_path, true, repaired, skipped,
                              user_owned,        std::move(message)};
}

// A name beside `target` that nothing uses yet; the swap of a forced install renames through it,
// so it must be on the same file system as the target.
fs::path sibling(const fs::path& target, std::string_view purpose) {
  std::random_device device;
  for (int attempt = 0;; ++attempt) {
    const fs::path candidate =
        target.parent_path() / ("." + target.filename().native() + ".tesmar-" + std::string(purpose) + "-" +
                                std::to_string(::getpid()) + "-" + std::to_string(device() % 1000000));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)) || attempt > 100) return candidate;
  }
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::StoragePathNotRemoved{lossy_path_text(path), ec.message()}});
  }
  return {};
}

// A forced install builds the new copy beside the target and swaps it in only when it is
// complete, so a failed copy never leaves the target removed.
Result<void> forced_install(const ExampleCatalogEntry& entry, const fs::path& source, const fs::path& target) {
  const fs::path staging = sibling(target, "install");
  auto discard = [&](AppCommandError error) -> Result<void> {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return std::unexpected(std::move(error));
  };
  if (auto copied = copy_dir_all(source, staging, false); !copied) return discard(std::move(copied.error()));
  if (auto marked = write_managed_install_metadata(entry, source, staging); !marked) {
    return discard(std::move(marked.error()));
  }
  const fs::path previous = sibling(target, "replaced");
  std::error_code ec;
  fs::rename(target, previous, ec);
  if (ec)
    return discard(
        app::AppCommandError{app::AppCommandError::StoragePathNotRemoved{lossy_path_text(target), ec.message()}});
  fs::rename(staging, target, ec);
  if (ec) {
    std::error_code back;
    fs::rename(previous, target, back);
    return discard(create_path_failed(target, ec.message()));
  }
  return remove_tree(previous);
}

}  // namespace

Result<void> write_managed_install_metadata(const ExampleCatalogEntry& entry, const fs::path& source,
                                            const fs::path& target) {
  const fs::path dir = target / ".tesmar";
  if (auto made = make_directories(dir); !made) return made;
  std::vector<fs::path> files;
  if (auto walked = collect_digest_files(source, source, files); !walked) return walked;
  auto digest = payload_digest(source, std::move(files));
  if (!digest) return std::unexpected(std::move(digest.error()));
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("version", "tesmar_example_install_v1");
  w.member("registry_id", entry.registry.id);
  w.member("app_id", entry.registry.app_id);
  w.member("source_digest", *digest);
  w.key("installed_at_unix");
  w.unsigned_integer(unix_seconds_now());
  w.end_object();
  return write_artifact(dir / "example-install.json", w.take_text());
}

Result<ExampleInstallReport> install_example(std::string_view example, std::optional<fs::path> current_dir,
                                             std::optional<fs::path> workspace_root, bool repair, bool force) {
  return install_example_with_environment(
      example, ExampleCatalogEnvironment::for_current_dir(std::move(current_dir), std::move(workspace_root)), repair,
      force);
}

Result<ExampleInstallReport> install_example_with_environment(std::string_view example,
                                                              const ExampleCatalogEnvironment& environment, bool repair,
                                                              bool force) {
  auto resolved = resolve_example_catalog_entry_with_environment(example, environment);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const ExampleCatalogEntry& entry = *resolved;
  if (entry.registry.status == ExampleStatus::Retired) {
    return std::unexpected(failure("examples.install.retired: '" + entry.registry.id + "' is retired (" +
                                   entry.registry.replacement.value_or("no replacement declared") + ")"));
  }
  const std::optional<fs::path> source = entry.source_path ? entry.source_path : entry.bundled_path;
  if (!source) {
    return std::unexpected(failure("examples.install.source_missing: " +
                                   entry.availability_diagnostic.value_or(
                                       "no source checkout or bundled payload found for '" + entry.registry.id + "'")));
  }
  const fs::path& target = entry.install_path;
  const fs::path marker = target / ".tesmar" / "example-install.json";
  std::error_code ec;
  const bool exists = fs::exists(fs::status(target, ec));
  if (exists) {
    if (force) {
      if (auto replaced = forced_install(entry, *source, target); !replaced) {
        return std::unexpected(std::move(replaced.error()));
      }
      return report(entry, false, false, false, "Example installed.");
    }
    const bool managed = fs::is_regular_file(marker, ec);
    if (managed && repair) {
      if (auto copied = copy_dir_all(*source, target, true); !copied) return std::unexpected(std::move(copied.error()));
      if (auto marked = write_managed_install_metadata(entry, *source, target); !marked) {
        return std::unexpected(std::move(marked.error()));
      }
      return report(entry, true, false, false, "Managed example repaired without overwriting existing files.");
    }
    if (managed) return report(entry, false, true, false, "Managed example already exists; left unchanged.");
    return report(entry, false, true, true, "Existing workspace is user-owned; left unchanged.");
  }
  if (auto copied = copy_dir_all(*source, target, false); !copied) return std::unexpected(std::move(copied.error()));
  if (auto marked = write_managed_install_metadata(entry, *source, target); !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  return report(entry, false, false, false, "Example installed.");
}

std::expected<void, std::string> ExampleInstallReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("app_id", app_id);
  w.key("target_path");
  if (auto ok = write_path(w, target_path); !ok) return ok;
  w.key("installed");
  w.boolean(installed);
  w.key("repaired");
  w.boolean(repaired);
  w.key("skipped");
  w.boolean(skipped);
  w.key("user_owned");
  w.boolean(user_owned);
  w.member("message", message);
  w.end_object();
  return {};
}

}  // namespace tesmar::cli::examples_catalog
