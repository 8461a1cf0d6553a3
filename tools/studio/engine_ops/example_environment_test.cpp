#include "studio/engine_ops/example_environment.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "studio/testing/scoped.hpp"

namespace tesmar::studio::engine_ops {
namespace {

namespace fs = std::filesystem;
namespace catalog = cli::examples_catalog;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

TEST(ExampleEnvironment, BuildersSetOnlyTheirFields) {
  const auto bare = catalog::ExampleCatalogEnvironment::for_current_dir(std::nullopt, std::nullopt);
  EXPECT_TRUE(bare.persisted_source_roots.empty());
  EXPECT_TRUE(bare.packaged_roots.empty());
  EXPECT_FALSE(bare.current_dir);
  EXPECT_FALSE(bare.workspace_root);

  auto env = catalog::ExampleCatalogEnvironment::for_current_dir(fs::path("/cwd"), fs::path("/ws"));
  env = catalog::ExampleCatalogEnvironment::with_persisted_source_roots(std::move(env), {"/a", "/b"});
  env = catalog::ExampleCatalogEnvironment::with_persisted_source_roots(std::move(env), {"/c"});
  EXPECT_EQ(env.persisted_source_roots, std::vector<fs::path>{"/c"});
  EXPECT_EQ(env.current_dir, fs::path("/cwd"));
  EXPECT_EQ(env.workspace_root, fs::path("/ws"));
  EXPECT_TRUE(catalog::ExampleCatalogEnvironment::with_persisted_source_roots(std::move(env), {})
                  .persisted_source_roots.empty());
}

TEST(ExampleEnvironment, ValidatesSourceRootsByTheirRegistryFile) {
  testing::TempDir dir;
  const fs::path both = dir / "both";
  touch(both / "examples" / "registry.toml");
  touch(both / "registry.toml");
  const fs::path direct = dir / "direct";
  touch(direct / "registry.toml");
  const fs::path hollow = dir / "hollow";
  fs::create_directories(hollow / "registry.toml");  // a directory, not a file
  fs::create_directory_symlink(direct, dir / "link");
  const fs::path linked_registry = dir / "linked-registry";
  fs::create_directories(linked_registry);
  fs::create_symlink(direct / "registry.toml", linked_registry / "registry.toml");

  auto repository = validate_example_source_root(both);
  ASSERT_TRUE(repository) << repository.error();
  EXPECT_EQ(repository->layout, ExampleSourceRootLayout::Repository);
  auto linked = validate_example_source_root(dir / "link");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->layout, ExampleSourceRootLayout::Direct);
  EXPECT_EQ(linked->root, fs::canonical(direct));
  EXPECT_EQ(linked->requested_path, dir / "link");

  auto through_link = validate_example_source_root(linked_registry);
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_EQ(through_link->layout, ExampleSourceRootLayout::Direct);

  for (const fs::path& p : {hollow, direct / "registry.toml"}) {
    EXPECT_EQ(validate_example_source_root(p).error(),
              "Example source root must contain examples/registry.toml or registry.toml: " + p.string());
  }
  EXPECT_TRUE(validate_example_source_root(dir / "missing")
                  .error()
                  .starts_with("Example source root is not readable at " + (dir / "missing").string() + ": "));
  EXPECT_TRUE(validate_example_source_root("").error().starts_with("Example source root is not readable at : "));
}

TEST(ExampleEnvironment, ARelativePathStaysRelative) {
  testing::TempDir dir;
  touch(dir / "direct" / "registry.toml");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  auto r = validate_example_source_root("direct");
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->requested_path, fs::path("direct"));
  EXPECT_TRUE(r->root.is_absolute());
}

}  // namespace
}  // namespace tesmar::studio::engine_ops
