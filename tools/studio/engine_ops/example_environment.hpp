// The check the Studio's Settings panel runs on a folder the user offers as a further example
// source root, before saving it among its workspace list's source roots. The environment the
// Studio hands the example catalog for each request is the catalog's own
// (`cli::examples_catalog::ExampleCatalogEnvironment::for_current_dir`, then
// `with_persisted_source_roots` with the saved roots); nothing of it outlives one request.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesmar::studio::engine_ops {

enum class ExampleSourceRootLayout { Repository, Direct };

struct ValidatedExampleSourceRoot {
  std::filesystem::path requested_path;  // as given; a relative path stays relative
  std::filesystem::path root;            // canonical: absolute, links resolved
  ExampleSourceRootLayout layout = ExampleSourceRootLayout::Repository;
  friend bool operator==(const ValidatedExampleSourceRoot&, const ValidatedExampleSourceRoot&) = default;
};

// Repository when the root holds "examples/registry.toml" (checked first), Direct when it holds
// "registry.toml"; only a regular file counts (a link to one too), its content is not read.
// Otherwise "Example source root is not readable at {}: {}" or "Example source root must contain
// examples/registry.toml or registry.toml: {}", with the path as given. Looks at the file system
// only; the Settings panel saves `root`, not `requested_path`.
[[nodiscard]] std::expected<ValidatedExampleSourceRoot, std::string> validate_example_source_root(
    const std::filesystem::path& path);

}  // namespace tesmar::studio::engine_ops
