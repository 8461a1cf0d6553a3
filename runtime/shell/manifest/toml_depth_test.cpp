#include "shell/manifest/toml_depth.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shell/manifest/manifest.hpp"

namespace tesmar::shell::manifest::toml_read {
namespace {

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

std::string scan(const std::string& text) {
  auto r = check_toml_depth(text);
  return r ? "ok" : message(r.error());
}

constexpr std::string_view kParts = "dotted key or table header has more than 32 parts";
constexpr std::string_view kDepth = "tables, arrays and inline tables nest more than 64 levels deep";

TEST(TomlDepth, RefusesLongKeysAndDeepNestingWithTheirLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string top = "app_id = \"x\"\napp_version = \"1\"\n";
  const Case cases[] = {
      {top + "[x" + repeat(".a", 50'000) + "]\n", std::string(kParts) + " at line 3 column 2"},
      {top + "[[x" + repeat(".a", 40) + "]]\n", std::string(kParts) + " at line 3 column 3"},
      {top + "  k" + repeat(" . \"a.b\"", 40) + " = 1\n", std::string(kParts) + " at line 3 column 3"},
      {"x = { y" + repeat(".a", 40) + " = 1 }", std::string(kParts) + " at line 1 column 7"},
      {"x = " + repeat("[", 100'000), std::string(kDepth) + " at line 1 column 69"},
      {"x = " + repeat("{ a = ", 100'000), std::string(kDepth) + " at line 1 column 389"},
      {"x = [\n" + repeat("[\n", 70), std::string(kDepth) + " at line 65 column 1"},
      // The levels of a header, a dotted key and brackets add up.
      {"[" + repeat("a.", 29) + "a]\nb" + repeat(".b", 29) + " = [[[[[[1]]]]]]",
       std::string(kDepth) + " at line 2 column 68"},
      {"[" + repeat("a.", 29) + "a]\nb" + repeat(".b", 29) + " = { c.d.e.f.g.h = 1 }",
       std::string(kDepth) + " at line 2 column 77"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.text), c.want) << c.text.substr(0, 80);
}

TEST(TomlDepth, PassesWhatStaysWithinTheBounds) {
  const std::string cases[] = {
      "[" + repeat("a.", 31) + "a]\n",
      "[[" + repeat("a.", 30) + "a]]\n[[" + repeat("a.", 30) + "a]]\n",
      "a" + repeat(".a", 31) + " = " + repeat("[", 33) + repeat("]", 33),
      "[" + repeat("a.", 29) + "a]\nb" + repeat(".b", 29) + " = { c.d.e = [[1]] }",
      "x = " + repeat("[", 64) + repeat("]", 64) + "\ny = " + repeat("[", 64) + repeat("]", 64),
      // Brackets, dots and quotes inside strings and comments count for nothing.
      "s = \"" + repeat("[{.", 1000) + "\"  # " + repeat("[", 1000) + "\nt = '" + repeat("[", 1000) + "'",
      "m = \"\"\"\n" + repeat("[a.b.\\\"\n", 100) + "\"\"\"\nn = '''" + repeat("{", 100) + "''''\nk = 1",
      // Numbers and dates hold dots; a long array of them is flat.
      "v = [" + repeat("1.5, 2e3, 1979-05-27T07:32:00.999Z, 1979-05-27 07:32:00, ", 200) + "]",
      "[t]\na = { " + repeat("k.v = 1, ", 1) + "m = [1, 2], s = \"x\" }\n[[u.v]]\nw = 1\n",
      // Malformed text is left to the library.
      "]]]] }}} ,,, = = [x.y\n[ = 1",
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c), "ok") << c.substr(0, 80);
}

TEST(TomlDepth, TheManifestParserRefusesBeforeTheLibraryRecurses) {
  auto r = TesmarManifest::parse("app_id = \"x\"\napp_version = \"1\"\n[x" + repeat(".a", 50'000) + "]\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "failed to parse tesmar.toml: " + std::string(kParts) + " at line 3 column 2");
}

}  // namespace
}  // namespace tesmar::shell::manifest::toml_read
