#include "studio/engine_ops/example_environment.hpp"

#include "cli/examples_catalog/examples_catalog.hpp"

namespace tesmar::studio::engine_ops {

std::expected<ValidatedExampleSourceRoot, std::string> validate_example_source_root(const std::filesystem::path& path) {
  // The catalog's own normalisation, so that a root saved here is accepted by the catalog the
  // same way when it is used.
  auto normalized = cli::examples_catalog::normalize_example_source_root(path);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  return ValidatedExampleSourceRoot{
      path, normalized->path,
      normalized->direct ? ExampleSourceRootLayout::Direct : ExampleSourceRootLayout::Repository};
}

}  // namespace tesmar::studio::engine_ops
