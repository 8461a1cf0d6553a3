#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "studio/release_info/release_info.hpp"

namespace tesmar::studio::release_info {
namespace {

TEST(ReleaseInfo, DefaultsWhenNothingIsThere) {
  auto d = default_release_info();
  EXPECT_EQ(d.tesmar_version, "0.4.8-preview.11");
  EXPECT_EQ(d.release_channel, "preview");
  EXPECT_EQ(d.architectures, std::vector<std::string>{"x86_64"});
  EXPECT_EQ(load_release_info_from("/nonexistent/release-info.json"), d);
  EXPECT_EQ(current(), current());
}

struct NormCase {
  std::optional<std::string> in;
  std::string want;
};

TEST(ReleaseInfo, NormalisedVersions) {
  const NormCase cases[] = {{" v1.2.3 ", "1.2.3"}, {"vv2", "2"},        {"V3", "V3"},
                            {"v", "fallback"},     {"   ", "fallback"}, {std::nullopt, "fallback"}};
  for (const auto& c : cases) EXPECT_EQ(normalized_or_default(c.in, "vfallback"), c.want);
}

TEST(ReleaseInfo, FieldsArchitecturesAndUnusableFiles) {
  auto info = parse_release_info(
      R"({"studio_version":" v1.2.3 ","release_channel":"beta","architectures":[" arm64 ","","x86_64"],"x":1})");
  EXPECT_EQ(info.studio_version, "1.2.3");
  EXPECT_EQ(info.release_channel, "beta");
  EXPECT_EQ(info.tesmar_version, "0.4.8-preview.11");
  EXPECT_EQ(info.architectures, (std::vector<std::string>{"arm64", "x86_64"}));
  EXPECT_TRUE(parse_release_info(R"({"architectures":[]})").architectures.empty());
  auto d = default_release_info();
  EXPECT_EQ(parse_release_info(R"({"studio_version":"9","build_version":7})"), d);
  EXPECT_EQ(parse_release_info(R"({"studio_version":"9","studio_version":"8"})"), d);
  EXPECT_EQ(parse_release_info(R"({"studio_version":"9"} x)"), d);
  EXPECT_EQ(parse_release_info("{\"studio_version\":\"9\"}  \n").studio_version, "9");
}

TEST(ReleaseInfo, ReadsTheFile) {
  auto dir = std::filesystem::temp_directory_path() / ("tesmar-release-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "release-info.json") << R"({"tesmar_version":"v0.5.0"})"; }
  EXPECT_EQ(load_release_info_from(dir / "release-info.json").tesmar_version, "0.5.0");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tesmar::studio::release_info
