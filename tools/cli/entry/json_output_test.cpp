#include "cli/entry/json_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tesmar::cli::entry {
namespace {

std::string written(const nlohmann::ordered_json& record) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_TRUE(write_json(file, record).has_value());
  std::rewind(file);
  std::string text;
  char buffer[256];
  while (auto n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(JsonOutput, PrettyInDeclaredOrderWithOneTrailingNewline) {
  nlohmann::ordered_json record;
  record["lineage_id"] = "default";
  record["head"] = 3;
  record["warnings"] = nlohmann::ordered_json::array();
  record["context"] = nlohmann::ordered_json::object();
  record["list"] = {1, 2};
  EXPECT_EQ(written(record),
            "{\n"
            "  \"lineage_id\": \"default\",\n"
            "  \"head\": 3,\n"
            "  \"warnings\": [],\n"
            "  \"context\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}\n");
}

TEST(JsonOutput, UnencodableRecordPrintsNothing) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  nlohmann::ordered_json record = {{"bad", std::string("\xff")}};
  auto result = write_json(file, record);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(app::message(result.error()).starts_with("failed to encode artifact JSON: "));
  EXPECT_EQ(std::ftell(file), 0);
  std::fclose(file);
}

TEST(JsonOutput, FailedFlushIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  auto result = write_json(full, nlohmann::ordered_json{{"a", 1}});
  std::fclose(full);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(app::message(result.error()),
            "running shell rejected the command: failed to flush JSON output: No space left on "
            "device");
}

}  // namespace
}  // namespace tesmar::cli::entry
