#include <gtest/gtest.h>

#include "shell/manifest/manifest.hpp"
#include "shell/manifest/manifest_test_support.hpp"
#include "shell/manifest/value_syntax.hpp"

namespace tesmar::shell::manifest {
namespace {

using testing::manifest_error;
using testing::with_header;

constexpr std::string_view kTopLevelNames =
    "expected one of `app_id`, `app_version`, `paths`, `capabilities`, `resources`, `retry_policies`, `studio`, "
    "`retention`, `enterprise`, `mapper_budgets`, `projections`, `write_policies`, `agents`, `sensors`, `proposers`";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(ManifestFormat, SmallestManifestTakesEveryDefault) {
  auto m = TesmarManifest::parse(testing::kMinimalManifest);
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(m->app_id, "demo");
  EXPECT_EQ(m->paths, TesmarPathConfig{});
  EXPECT_EQ(m->studio, TesmarStudioConfig{});
  EXPECT_EQ(m->studio.operator_actions, TesmarStudioOperatorActions::Disabled);
  EXPECT_FALSE(m->enterprise.strict);
  EXPECT_TRUE(m->mapper_budgets.empty() && m->projections.empty() && m->write_policies.empty());
  EXPECT_TRUE(m->validate());
  EXPECT_EQ(effective_patterns(m->paths, SourceKind::Helpers),
            (std::vector<std::string>{"helpers/*.rhai", "helpers/*.wasm"}));
}

struct ParseCase {
  std::string text;
  std::vector<std::string_view> want_parts;  // all must occur in the error text
};

TEST(ManifestFormat, ReadingErrors) {
  const ParseCase cases[] = {
      {"app_version = \"1\"\n", {"failed to parse tesmar.toml: ", "missing field `app_id`"}},
      {"x = 1\n", {"unknown field `x`"}},
      {"app_id = \"a\"\n", {"missing field `app_version`"}},
      {with_header("path = 1\n"), {"unknown field `path`, ", kTopLevelNames}},
      {with_header("[paths]\nhelper = []\n"),
       {"unknown field `helper`, expected one of `ontology`, `mappings`, `prompts`, `schemas`, `fixtures`, `helpers`"}},
      {with_header("[paths]\nontology = \"ontology/*.dh\"\n"),
       {"invalid type: string \"ontology/*.dh\", expected a sequence"}},
      {with_header("paths = [\"ontology/*.dh\"]\n"), {"expected a sequence"}},
      {with_header("paths = 1979-05-27T07:32:00Z\n"), {"expected struct TesmarPathConfig"}},
      {"app_id = 5\napp_version = \"1\"\n", {"invalid type: integer `5`, expected a string", "line 1"}},
      {"app_id = \"a\"\napp_id = \"b\"\n", {"failed to parse tesmar.toml: "}},
      {with_header("[capabilities]\ndev_log = true\nlog_dev = true\n"), {"duplicate field `dev_log`"}},
      {with_header("[capabilities]\nhttp = []\n"),
       {"unknown field `http`, expected one of `http_clients`, `models`, `timers`, `blob_store`, `dev_log`, `log_dev`, "
        "`intents`"}},
      {with_header("[resources]\nhttps = {}\n"), {"unknown field `https`, expected `http` or `model`"}},
      {with_header("[retention]\nkeep = \"30d\"\n"), {"unknown field `keep`, expected `archive_after`"}},
      {with_header("[retention]\narchive_after = 30\n"), {"expected a string"}},
      {with_header("retention = 3\n"), {"expected struct TesmarRetentionConfig"}},
      {with_header("[enterprise]\nstrict = true\nmode = 1\n"), {"unknown field `mode`, expected `strict`"}},
      {with_header("[enterprise]\nstrict = \"yes\"\n"), {"expected a boolean"}},
      {with_header("enterprise = []\n"), {"ok"}},
      {with_header("[studio]\noperator_actions = \"Enabled\"\n"),
       {"unknown variant `Enabled`, expected `disabled` or `enabled`"}},
      {with_header("[studio]\noperator_actions = true\n"), {"expected enum TesmarStudioOperatorActions"}},
      {with_header("[studio]\ndefault_example = 5\n"), {"expected a string"}},
      {with_header("[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"f\"\n"), {"missing field `head`"}},
      {with_header("[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"f\"\nhead = -1\n"), {"expected u64"}},
      {with_header("[studio]\ndisplay = \"x\"\n"), {"expected struct TesmarStudioDisplayConfig"}},
      {with_header("studio = []\n"), {"invalid length 0, expected struct TesmarStudioConfig with 4 elements"}},
      {with_header("[mapper_budgets]\norders = 5\n"), {"expected struct MapperResourceLimits"}},
      {with_header("[sensors.s]\nkind = \"k\"\n"), {"missing field `agent`"}},
      {with_header("[agents.a]\ntools = []\n"), {"unknown field `tools`, expected one of `description`, `reads`"}},
      {with_header("agents = { a = [\"x\"] }\n"),
       {"invalid length 1, expected struct TesmarAgentConfig with 10 elements"}},
  };
  for (const auto& c : cases) {
    const std::string got = manifest_error(c.text);
    for (auto part : c.want_parts)
      EXPECT_TRUE(contains(got, part)) << c.text << "\n got: " << got << "\n want: " << part;
  }
}

TEST(ManifestFormat, PositionalForms) {
  auto m = TesmarManifest::parse(with_header("paths = [[\"rules/*.dh\"]]\n"));
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(m->paths.ontology, std::vector<std::string>{"rules/*.dh"});
  EXPECT_TRUE(m->paths.mappings.empty());

  auto agents = TesmarManifest::parse(with_header("agents = { a = [\"d\", \"p\", \"w\"] }\n"));
  ASSERT_TRUE(agents) << message(agents.error());
  EXPECT_EQ(agents->agents.at("a").reads, "p");

  auto studio = TesmarManifest::parse(with_header("studio = [\"happy-path\"]\n"));
  ASSERT_TRUE(studio) << message(studio.error());
  EXPECT_EQ(studio->studio.default_example, "happy-path");
}

TEST(ManifestFormat, ValidationOrder) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"app_id = \"  \"\napp_version = \"1\"\n[paths]\nontology = [\"../x\"]\n", "app_id: must not be blank"},
      {"app_id = \"a\"\napp_version = \"\"\n", "app_version: must not be blank"},
      {"app_id = \"a\"\napp_version = \"1\"\n[paths]\nmappings = [\"/etc/*\"]\nontology = [\"../x\"]\n",
       "[paths].ontology: pattern '../x' must stay within the app root"},
      {"app_id = \"a\"\napp_version = \"1\"\n[paths]\nprompts = [\" \"]\nhelpers = [\"../h\"]\n",
       "[paths].helpers: pattern '../h' must stay within the app root"},
      {with_header("[studio]\ndefault_example = \" \"\n[retention]\narchive_after = \"\"\n"),
       "[studio].default_example: must not be blank"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(manifest_error(text), want) << text;
}

TEST(ManifestFormat, GlobEntriesStayInsideTheApp) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"./ontology/*.dh", "ok"},
      {"ontology/../rules/*.dh", "ok"},
      {"**/*.dh", "ok"},
      {"a//b/", "ok"},
      {"../shared/*.dh", "L: pattern '../shared/*.dh' must stay within the app root"},
      {"ontology/../../x.dh", "L: pattern 'ontology/../../x.dh' must stay within the app root"},
      {"/etc/*.dh", "L: pattern '/etc/*.dh' must stay within the app root"},
      {"", "L: must not be blank"},
      {"   ", "L: must not be blank"},
  };
  for (const auto& [pattern, want] : cases) {
    auto r = validate_glob_entries("L", {std::string(pattern)});
    EXPECT_EQ(r ? std::string("ok") : message(r.error()), want) << pattern;
  }
  auto first = validate_glob_entries("L", {"ok/*", "../a", "../b"});
  EXPECT_EQ(message(first.error()), "L: pattern '../a' must stay within the app root");
}

TEST(ManifestFormat, RelativePathTexts) {
  EXPECT_EQ(normalize_relative_path("./prompts//intake.md"), "prompts/intake.md");
  EXPECT_EQ(normalize_relative_path("./schemas/a.json"), "schemas/a.json");
  EXPECT_EQ(normalize_relative_path("schemas//a.json/"), "schemas/a.json");
  EXPECT_EQ(normalize_relative_path("a/../b"), "a/../b");
  EXPECT_EQ(normalize_relative_path("."), "");
  EXPECT_EQ(normalize_relative_path(""), "");
  EXPECT_EQ(normalize_relative_path("a\\b"), "a\\b");
  EXPECT_EQ(normalize_relative_path("a/\xff.md"), "a/\xef\xbf\xbd.md");
  EXPECT_EQ(render_relative_path("/apps/demo", "/apps/demo/prompts/a.md"), "prompts/a.md");
  EXPECT_EQ(render_relative_path("/apps/demo", "/apps/demo"), "");
  EXPECT_EQ(render_relative_path("/apps/demo", "/apps/demo2/x"), "/apps/demo2/x");
  EXPECT_EQ(render_relative_path("/apps", "/apps/a\\b"), "a/b");
}

TEST(ValueSyntax, ByteSizes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"64 KiB", "65536"},
      {"64kb", "64000"},
      {"64 KIB", "65536"},
      {"1_000_000", "1000000"},
      {"7", "7"},
      {"7 B", "7"},
      {"1_0 M_B", "10000000"},
      {"0", "0"},
      {"0 kb", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5MB", "unsupported unit '.5mb'"},
      {"5k", "unsupported unit 'k'"},
      {"-1", "missing numeric value"},
      {"+1", "missing numeric value"},
      {"", "missing numeric value"},
      {"18446744073709551616", "invalid numeric value '18446744073709551616': number too large to fit in target type"},
      {"17179869184 GiB", "byte size overflows u64"},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_byte_size(text);
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), want) << text;
  }
}

TEST(ValueSyntax, Durations) {
  const auto show = [](std::string_view text) {
    auto r = parse_duration_string(text);
    return r ? std::to_string(r->seconds) + "s" + std::to_string(r->nanos) + "ns" : r.error();
  };
  EXPECT_EQ(show("500ms"), "0s500000000ns");
  EXPECT_EQ(show("1500 MS"), "1s500000000ns");
  EXPECT_EQ(show("2m"), "120s0ns");
  EXPECT_EQ(show("3h"), "10800s0ns");
  EXPECT_EQ(show("30"), "30s0ns");
  EXPECT_EQ(show("0s"), "duration must be greater than zero");
  EXPECT_EQ(show("0"), "duration must be greater than zero");
  EXPECT_EQ(show("0ms"), "duration must be greater than zero");
  EXPECT_EQ(show("1 min"), "unsupported duration unit 'min'");
  EXPECT_EQ(show("x"), "missing numeric value");
  EXPECT_EQ(show("18446744073709551615h"), "duration overflows u64 seconds");
}

TEST(ValueSyntax, RetentionWindow) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"30d", "ok"},
      {"30 D", "ok"},
      {" 30d ", "ok"},
      {"3_0d", "ok"},
      {"720h", "ok"},
      {"213503982334601d", "ok"},
      {"30", "[retention].archive_after: must include an explicit unit such as 'd', 'h', 'm', or 's'"},
      {"30 days", "[retention].archive_after: uses unsupported unit 'days'; expected one of d, h, m, or s"},
      {"1.5d", "[retention].archive_after: uses unsupported unit '.5d'; expected one of d, h, m, or s"},
      {"500ms", "[retention].archive_after: uses unsupported unit 'ms'; expected one of d, h, m, or s"},
      {"0d", "[retention].archive_after: must be greater than zero"},
      {"0 s", "[retention].archive_after: must be greater than zero"},
      {"213503982334602d", "[retention].archive_after: overflows a 64-bit second duration"},
      {"d", "[retention].archive_after: must include a numeric value"},
      {"-5d", "[retention].archive_after: must include a numeric value"},
      {"99999999999999999999d",
       "[retention].archive_after: has an invalid numeric value '99999999999999999999': number too large to fit in "
       "target type"},
      {"", "[retention].archive_after: must not be blank"},
      {"  ", "[retention].archive_after: must not be blank"},
  };
  for (const auto& [text, want] : cases) {
    auto r = validate_retention_window(std::string(text));
    EXPECT_EQ(r ? std::string("ok") : message(r.error()), want) << text;
  }
  EXPECT_TRUE(validate_retention_window(std::nullopt));
  auto kept = TesmarManifest::parse(with_header("[retention]\narchive_after = \" 30d \"\n"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->retention.archive_after, " 30d ");
}

TEST(MapperBudgets, ReadingAndDefaults) {
  auto m = TesmarManifest::parse(with_header("[mapper_budgets.orders]\ntimeout = \"30s\"\nmax_memory = 5\n"));
  ASSERT_TRUE(m) << message(m.error());
  const MapperResourceLimits& l = m->mapper_budgets.at("orders");
  EXPECT_EQ(l.max_operations, 100000u);
  EXPECT_EQ(l.max_string_size, 1000000u);
  EXPECT_EQ(l.max_array_size, 10000u);
  EXPECT_EQ(l.max_expr_depth, 256u);
  EXPECT_EQ(l.payload_limit, 10000000u);
  EXPECT_EQ(l.timeout, std::chrono::seconds(30));

  auto sized =
      TesmarManifest::parse(with_header("[mapper_budgets.a]\nmax_string_size = \"64 KiB\"\npayload_limit = 12\n"
                                        "timeout = \"1500ms\"\n"));
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->mapper_budgets.at("a").max_string_size, 65536u);
  EXPECT_EQ(sized->mapper_budgets.at("a").payload_limit, 12u);
  EXPECT_EQ(sized->mapper_budgets.at("a").timeout, std::chrono::milliseconds(1500));

  auto positional = TesmarManifest::parse(with_header("mapper_budgets = { a = [7, \"1kb\"] }\n"));
  ASSERT_TRUE(positional) << message(positional.error());
  EXPECT_EQ(positional->mapper_budgets.at("a").max_operations, 7u);
  EXPECT_EQ(positional->mapper_budgets.at("a").max_string_size, 1000u);
}

TEST(MapperBudgets, Errors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[mapper_budgets.o]\ntimeout = 0\n", "[mapper_budgets.o]: invalid timeout: timeout must be greater than zero"},
      {"[mapper_budgets.o]\nmax_string_size = \"0\"\n",
       "[mapper_budgets.o]: invalid max_string_size: value must be greater than zero"},
      {"[mapper_budgets.o]\nmax_array_size = 0\n",
       "[mapper_budgets.o]: invalid max_array_size: value must be greater than zero"},
      {"[mapper_budgets.\"  \"]\nmax_operations = 1\n", "[mapper_budgets]: mapper names must not be blank"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(manifest_error(with_header(body)), want) << body;

  const std::pair<std::string_view, std::string_view> reading[] = {
      {"[mapper_budgets.o]\ntimeout = 1.5\n", "data did not match any variant of untagged enum StringOrInteger"},
      {"[mapper_budgets.o]\ntimeout = -5\n", "data did not match any variant of untagged enum StringOrInteger"},
      {"[mapper_budgets.o]\ntimeout = \"1 min\"\n", "unsupported duration unit 'min'"},
      {"[mapper_budgets.o]\ntimeout = \"0s\"\n", "duration must be greater than zero"},
      {"[mapper_budgets.o]\npayload_limit = \"9 zb\"\n", "invalid byte size: unsupported unit 'zb'"},
      {"[mapper_budgets.o]\nmax_operations = \"5\"\n", "expected u64"},
  };
  for (const auto& [body, want] : reading) {
    const std::string got = manifest_error(with_header(body));
    EXPECT_TRUE(got.starts_with("failed to parse tesmar.toml: ") && contains(got, want)) << body << "\n got: " << got;
  }
}

}  // namespace
}  // namespace tesmar::shell::manifest
