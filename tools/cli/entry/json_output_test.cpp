#include "cli/entry/json_output.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tesmar::cli::entry {
namespace {

struct Receipt {
  std::string lineage_id;
  std::uint64_t head = 0;
  std::vector<std::string> warnings;
  std::vector<std::uint64_t> heads;

  void write_json(core::json::Writer& w) const {
    w.begin_object();
    w.member("lineage_id", lineage_id);
    w.key("head");
    w.unsigned_integer(head);
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : warnings) w.string(warning);
    w.end_array();
    w.key("context");
    w.begin_object();
    w.end_object();
    w.key("heads");
    w.begin_array();
    for (auto h : heads) w.unsigned_integer(h);
    w.end_array();
    w.end_object();
  }
};

struct Unencodable {
  std::expected<void, std::string> write_json(core::json::Writer& w) const {
    w.begin_object();
    return std::unexpected("key must be a string");
  }
};

struct File {
  std::FILE* file = std::tmpfile();
  ~File() { std::fclose(file); }
  std::string text() {
    std::rewind(file);
    std::string out;
    char buffer[256];
    while (auto n = std::fread(buffer, 1, sizeof buffer, file)) out.append(buffer, n);
    return out;
  }
};

TEST(JsonOutput, PrettyInDeclaredOrderWithOneTrailingNewline) {
  File out;
  ASSERT_TRUE(write_json(out.file, Receipt{"default", 3, {}, {1, 2}}).has_value());
  EXPECT_EQ(out.text(),
            "{\n"
            "  \"lineage_id\": \"default\",\n"
            "  \"head\": 3,\n"
            "  \"warnings\": [],\n"
            "  \"context\": {},\n"
            "  \"heads\": [\n"
            "    1,\n"
            "    2\n"
            "  ]\n"
            "}\n");
}

TEST(JsonOutput, UnencodableRecordPrintsNothing) {
  for (int which = 0; which < 2; ++which) {
    File out;
    auto result =
        which == 0 ? write_json(out.file, Unencodable{}) : write_json(out.file, Receipt{"bad \xff", 0, {}, {}});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(app::message(result.error()).starts_with("failed to encode artifact JSON: "))
        << app::message(result.error());
    EXPECT_EQ(out.text(), "");
  }
}

TEST(JsonOutput, FailedFlushIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "/dev/full is not available";
  auto result = write_json(full, Receipt{"default", 1, {}, {}});
  std::fclose(full);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(app::message(result.error()),
            "running shell rejected the command: failed to flush JSON output: No space left on "
            "device");
}

}  // namespace
}  // namespace tesmar::cli::entry
