// The artifact toolbox: the domain-separated digest recomputed from its definition, file-name
// encoding of names that could leave their folder, and whole-file replacement by rename.
#include "cli/app/artifact_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest/sha256.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmar::cli::app;

TEST(HashPrefixedBytes, IsSha256OfTheLengthFramedTagThenThePayload) {
  // framed("artifact"): its length 8 as a little-endian u64, then the tag; then "abc" as it is.
  std::string input("\x08\x00\x00\x00\x00\x00\x00\x00", 8);
  input += "artifact";
  input += "abc";
  const std::string want = tesmar::core::digest::sha256_digest(input);
  EXPECT_EQ(hash_prefixed_bytes("artifact", "abc"), want);
  EXPECT_EQ(want, "sha256:56e084b4278a9eb518519b3714af9cfbb42a7d49581b28fb9f5c9dfe89b0dadc");
  EXPECT_NE(hash_prefixed_bytes("ab", "c"), hash_prefixed_bytes("a", "bc"));
  EXPECT_NE(hash_prefixed_bytes("projection_fact", "abc"), want);
}

TEST(EncodeFileNamePart, NoNameLeavesItsFolder) {
  struct Case {
    std::string_view name;
    std::string_view want;
  };
  const Case cases[] = {
      {"default", "default"},
      {"feature.x_1-2", "feature.x_1-2"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"../etc/passwd", "%2E.%2Fetc%2Fpasswd"},
      {"a/b", "a%2Fb"},
      {std::string_view("a\0b", 3), "a%00b"},
      {"tab\there", "tab%09here"},
      {"50%", "50%25"},
      {"été", "%C3%A9t%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_file_name_part(c.name), c.want) << c.name;
  EXPECT_NE(encode_file_name_part("a/b"), encode_file_name_part("a%2Fb"));
}

TEST(WriteBytesArtifact, CreatesFoldersReplacesWholeAndLeavesNoFreshFile) {
  tesmar::test_support::TempDir dir("tesmar-artifact-test");
  const fs::path target = dir / "generated/x/report.json";
  ASSERT_TRUE(write_bytes_artifact(target, "a much longer first text"));
  ASSERT_TRUE(write_bytes_artifact(target, "short"));
  EXPECT_EQ(tesmar::test_support::slurp(target), "short");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(*file_artifact_digest(target), hash_prefixed_bytes("artifact", "short"));
}

TEST(WriteBytesArtifact, AFailedWriteKeepsTheEarlierArtifact) {
  tesmar::test_support::TempDir dir("tesmar-artifact-test");
  const fs::path target = dir / "out.json";
  ASSERT_TRUE(write_bytes_artifact(target, "kept"));
  // A folder in the way of the rename: the write fails and the fresh file goes with it.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "inner");
  auto failed = write_bytes_artifact(blocked, "new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(message(failed.error()).starts_with("failed to write artifact " + blocked.string() + ": "));
  EXPECT_EQ(tesmar::test_support::slurp(target), "kept");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
