// Runs the keyword groups of the public JSON-Schema test suite (draft 7) that structured
// outputs rely on through the same checker the model effect uses. Groups and single cases that
// the checker does not support are listed below with the reason; everything else must agree
// with the suite's verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/llm/schema_validation.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;
namespace fs = std::filesystem;

// Not run: references to other documents and to `$id` identifiers. A structured-output schema is
// one self-contained file; the checker resolves only "#" and "#/..." references within it, and
// refuses the rest as a schema fault. The optional groups (in a folder of their own) are not run.
const std::set<std::string, std::less<>> kSkippedGroups = {
    "refRemote.json",
    "id.json",
};

bool names_other_documents(const json::Value& schema) {
  std::vector<const json::Value*> pending{&schema};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      for (const auto& item : v->as_array()) pending.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [key, item] : v->as_object()) {
        if (key == "$id" && item.is_string()) return true;
        if (key == "$ref" && item.is_string() && item.as_string() != "#" && !item.as_string().starts_with("#/")) {
          return true;
        }
        pending.push_back(&item);
      }
    }
  }
  return false;
}

// Cases not run, as "group / case description": the checker refuses a count limit written with a
// fraction ("minLength": 2.0) as a schema fault.
const std::set<std::string, std::less<>> kSkippedCases = {
    "maxItems.json / maxItems validation with a decimal",
    "maxLength.json / maxLength validation with a decimal",
    "maxProperties.json / maxProperties validation with a decimal",
    "minItems.json / minItems validation with a decimal",
    "minLength.json / minLength validation with a decimal",
    "minProperties.json / minProperties validation with a decimal",
};

// Single tests the checker decides otherwise, as "group / case description / test description".
const std::set<std::string, std::less<>> kKnownDifferences = {
    // Canonical values keep integers and floats apart: 1.0 is a number, not an integer.
    "type.json / integer type matches integers / a float with zero fractional part is an integer",
    // The date and time formats are also applied to values that are not strings.
    "format.json / date format / all string formats ignore integers",
    "format.json / date format / all string formats ignore floats",
    "format.json / date format / all string formats ignore objects",
    "format.json / date format / all string formats ignore arrays",
    "format.json / date format / all string formats ignore booleans",
    "format.json / date format / all string formats ignore nulls",
    "format.json / date-time format / all string formats ignore integers",
    "format.json / date-time format / all string formats ignore floats",
    "format.json / date-time format / all string formats ignore objects",
    "format.json / date-time format / all string formats ignore arrays",
    "format.json / date-time format / all string formats ignore booleans",
    "format.json / date-time format / all string formats ignore nulls",
    "format.json / time format / all string formats ignore integers",
    "format.json / time format / all string formats ignore floats",
    "format.json / time format / all string formats ignore objects",
    "format.json / time format / all string formats ignore arrays",
    "format.json / time format / all string formats ignore booleans",
    "format.json / time format / all string formats ignore nulls",
    // The multiple is checked in double precision.
    "multipleOf.json / small multiple of large integer / any integer is a multiple of 1e-8",
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(JsonSchemaSuite, SupportedDraft7Groups) {
  const fs::path root = TESMAR_JSON_SCHEMA_SUITE;
  if (!fs::is_directory(root)) GTEST_SKIP() << "the JSON-Schema test suite is not installed at " << root;
  std::size_t run = 0;
  std::set<std::string> seen_differences;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string group = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".json" || kSkippedGroups.contains(group)) continue;
    auto doc = json::parse(slurp(entry.path()), {json::DuplicateKeys::LaterWins});
    ASSERT_TRUE(doc) << group;
    for (const auto& c : doc->as_array()) {
      const std::string case_name = c.find("description")->as_string();
      if (kSkippedCases.contains(group + " / " + case_name) || names_other_documents(*c.find("schema"))) continue;
      for (const auto& t : c.find("tests")->as_array()) {
        const std::string name = group + " / " + case_name + " / " + t.find("description")->as_string();
        const bool want_valid = t.find("valid")->as_bool();
        auto got = json_schema_violations(*c.find("schema"), *t.find("data"));
        const bool valid = got && got->empty();
        ++run;
        if (kKnownDifferences.contains(name)) {
          if (valid != want_valid) seen_differences.insert(name);
          continue;
        }
        EXPECT_EQ(valid, want_valid) << name << (got ? "" : " (schema: " + got.error() + ")");
      }
    }
  }
  EXPECT_GT(run, 500u);
  for (const auto& d : kKnownDifferences) EXPECT_TRUE(seen_differences.contains(d)) << "no longer differs: " << d;
}

}  // namespace
}  // namespace tesmar::shell::llm
