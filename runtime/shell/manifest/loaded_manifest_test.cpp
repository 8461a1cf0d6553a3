#include "shell/manifest/loaded_manifest.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/manifest/manifest_test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::manifest {
namespace {

using testing::TempApp;
using testing::with_header;

std::string read_fixture(std::string_view name) {
  return test_support::slurp(std::string(TESMAR_MANIFEST_TESTDATA) + "/" + std::string(name));
}

std::vector<std::string> relative_files(const LoadedManifest& m, SourceKind kind) {
  std::vector<std::string> out;
  for (const auto& p : m.files_for(kind)) out.push_back(render_relative_path(m.app_dir(), p));
  return out;
}

TEST(FindAppDir, FindsTheNearestEnclosingApp) {
  TempApp app;
  app.manifest(testing::kMinimalManifest);
  app.write("ontology/deep/rules.dh", "");
  app.write("nested/tesmar.toml", testing::kMinimalManifest);
  app.write("nested/x/file.txt", "");
  std::filesystem::create_directories(app.path("plain/tesmar.toml"));

  EXPECT_EQ(find_app_dir(app.root()).value(), app.root());
  EXPECT_EQ(find_app_dir(app.path("tesmar.toml")).value(), app.root());
  EXPECT_EQ(find_app_dir(app.path("ontology/deep/rules.dh")).value(), app.root());
  EXPECT_EQ(find_app_dir(app.path("nested/x/file.txt")).value(), app.path("nested"));
  EXPECT_EQ(find_app_dir(app.path("plain")).value(), app.root());  // a directory named tesmar.toml does not count
  EXPECT_EQ(find_app_dir(app.path("ontology/./deep/../deep")).value(), app.root());
}

TEST(FindAppDir, Failures) {
  TempApp app;
  auto missing = find_app_dir(app.path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ManifestError::Kind::Canonicalize);
  EXPECT_TRUE(message(missing.error()).starts_with("could not canonicalize " + app.path("nope") + ": "));

  app.write("a/b.txt", "");
  auto none = find_app_dir(app.path("a/../a"));
  ASSERT_FALSE(none);
  EXPECT_EQ(message(none.error()), "could not locate tesmar.toml from " + app.path("a"));
}

// Another user's manifest above the start is refused, as is one in another user's folder (the
// entry, what a link names and the folder each count); the start folder is taken whoever owns it.
// Making files of another user takes root.
TEST(FindAppDir, ForeignManifestsAboveTheStartAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kOther = 65534;
  const struct passwd* named = ::getpwuid(kOther);
  const std::string other = named != nullptr ? std::string(named->pw_name) + " (uid 65534)" : "uid 65534";
  TempApp app;
  app.manifest(testing::kMinimalManifest);
  app.write("inner/deep/file.txt", "");
  app.write("elsewhere/tesmar.toml", testing::kMinimalManifest);
  auto owner_of_refusal = [&](const std::string& start) {
    auto r = find_app_dir(start);
    if (r) return std::string("accepted");
    EXPECT_EQ(r.error().kind, ManifestError::Kind::UntrustedManifest) << message(r.error());
    return message(r.error());
  };
  auto chown_to = [](const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0) << path; };

  chown_to(app.path("tesmar.toml"), kOther);
  const std::string text = owner_of_refusal(app.path("inner/deep"));
  EXPECT_EQ(text, "refusing " + app.path("tesmar.toml") + " found above the start directory: it is owned by " + other +
                      ", not by the current user or root; start the command in " + app.root() + " to use it");
  EXPECT_NE(owner_of_refusal(app.path("inner/deep/file.txt")), "accepted");
  EXPECT_EQ(find_app_dir(app.root()).value(), app.root());
  EXPECT_EQ(find_app_dir(app.path("tesmar.toml")).value(), app.root());

  chown_to(app.path("tesmar.toml"), 0);
  chown_to(app.root(), kOther);
  EXPECT_NE(owner_of_refusal(app.path("inner")).find(": its folder is owned by "), std::string::npos);
  EXPECT_EQ(find_app_dir(app.root()).value(), app.root());
  chown_to(app.root(), 0);

  // A link of another user to a trusted manifest, and a trusted link to a foreign one.
  std::filesystem::remove(app.path("tesmar.toml"));
  std::filesystem::create_symlink(app.path("elsewhere/tesmar.toml"), app.path("tesmar.toml"));
  chown_to(app.path("tesmar.toml"), kOther);
  EXPECT_NE(owner_of_refusal(app.path("inner")), "accepted");
  chown_to(app.path("tesmar.toml"), 0);
  EXPECT_EQ(find_app_dir(app.path("inner")).value(), app.root());
  chown_to(app.path("elsewhere/tesmar.toml"), kOther);
  EXPECT_NE(owner_of_refusal(app.path("inner")), "accepted");
}

TEST(LoadedManifest, ReadFailures) {
  TempApp app;
  EXPECT_TRUE(app.load_error().starts_with("failed to read manifest " + app.path("tesmar.toml") + ": "));
  app.manifest("app_id = \"\xff\"\n");
  EXPECT_EQ(app.load_error(),
            "failed to read manifest " + app.path("tesmar.toml") + ": stream did not contain valid UTF-8");
  app.manifest("app_id = \n");
  EXPECT_TRUE(app.load_error().starts_with("failed to parse tesmar.toml: ")) << app.load_error();
}

TEST(LoadedManifest, ExpandsSourcesSortedAndOnce) {
  TempApp app;
  app.manifest(with_header(R"([paths]
ontology = ["ontology/*.dh", "ontology/**/*.dh"]
mappings = ["mappings/*.rhai"]
helpers = ["helpers/*.rhai", "helpers/a.rhai"]
prompts = []
schemas = []
fixtures = ["fixtures/*.jsonl"]
)"));
  app.write("ontology/b.dh", "");
  app.write("ontology/a.dh", "");
  app.write("ontology/.hidden.dh", "");
  app.write("ontology/sub/c.dh", "");
  app.write("ontology/dir.dh/x", "");  // a directory matching the pattern lists nothing
  app.write("helpers/a.rhai", "");
  app.write("helpers/m.wasm", "");
  app.write("prompts/p.md", "");
  app.write("schemas/s.json", "");
  app.write("notes.md", "");
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(relative_files(*m, SourceKind::Ontology),
            (std::vector<std::string>{"ontology/.hidden.dh", "ontology/a.dh", "ontology/b.dh", "ontology/sub/c.dh"}));
  EXPECT_EQ(relative_files(*m, SourceKind::Helpers), std::vector<std::string>{"helpers/a.rhai"});
  EXPECT_EQ(relative_files(*m, SourceKind::Prompts), std::vector<std::string>{"prompts/p.md"});
  EXPECT_EQ(relative_files(*m, SourceKind::Schemas), std::vector<std::string>{"schemas/s.json"});
  EXPECT_TRUE(m->files_for(SourceKind::Mappings).empty());
  EXPECT_TRUE(m->files_for(SourceKind::Manifest).empty());
  EXPECT_EQ(m->files().size(), 6u);
  EXPECT_EQ(m->matchers().at(SourceKind::Ontology).size(), 2u);
  EXPECT_EQ(m->files_for(SourceKind::Ontology)[0], app.root() + "/ontology/.hidden.dh");
  EXPECT_EQ(m->manifest_path(), app.path("tesmar.toml"));
}

TEST(LoadedManifest, TrailingRecursiveWildcardListsEveryFileBelow) {
  TempApp app;
  app.manifest(with_header("[paths]\nfixtures = [\"fixtures/**\"]\nprompts = [\"**/*.md\"]\n"));
  app.write("fixtures/a.jsonl", "");
  app.write("fixtures/deep/b.jsonl", "");
  app.write("fixtures/deep/er/c.txt", "");
  app.write("top.md", "");
  app.write("docs/x/y.md", "");
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(relative_files(*m, SourceKind::Fixtures),
            (std::vector<std::string>{"fixtures/a.jsonl", "fixtures/deep/b.jsonl", "fixtures/deep/er/c.txt"}));
  EXPECT_EQ(relative_files(*m, SourceKind::Prompts), (std::vector<std::string>{"docs/x/y.md", "top.md"}));
}

TEST(LoadedManifest, DefaultPatternsAndDefaultHelpers) {
  TempApp app;
  app.manifest(with_header("[paths]\nontology = []\n"));
  app.write("ontology/a.dh", "");
  app.write("ontology/deeper/b.dh", "");
  app.write("helpers/h.rhai", "");
  app.write("helpers/m.wasm", "");
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(relative_files(*m, SourceKind::Ontology), std::vector<std::string>{"ontology/a.dh"});
  EXPECT_EQ(relative_files(*m, SourceKind::Helpers), (std::vector<std::string>{"helpers/h.rhai", "helpers/m.wasm"}));
}

TEST(LoadedManifest, PathsThatLeaveTheAppFail) {
  TempApp outside;
  outside.write("secret.dh", "");
  TempApp app;
  app.manifest(testing::kMinimalManifest);
  std::filesystem::create_directories(app.path("ontology"));
  std::filesystem::create_symlink(outside.path("secret.dh"), app.path("ontology/link.dh"));
  EXPECT_EQ(app.load_error(), "matched path " + app.path("ontology/link.dh") +
                                  " from glob 'ontology/*.dh' escapes app root " + app.root());

  // A link that stays inside the app is fine.
  std::filesystem::remove(app.path("ontology/link.dh"));
  app.write("rules/r.dh", "");
  std::filesystem::create_symlink(app.path("rules/r.dh"), app.path("ontology/link.dh"));
  EXPECT_EQ(app.load_error(), "ok");
}

TEST(LoadedManifest, GlobFailures) {
  TempApp app;
  app.manifest(with_header("[paths]\nontology = [\"ontology/{a,b.dh\"]\n"));
  app.write("ontology/{a,b.dh", "");
  EXPECT_TRUE(app.load_error().starts_with("invalid glob pattern 'ontology/{a,b.dh': ")) << app.load_error();

  app.manifest(with_header("[paths]\nontology = [\"ontology/[a.dh\"]\n"));
  EXPECT_TRUE(app.load_error().starts_with("failed to expand glob pattern 'ontology/[a.dh': ")) << app.load_error();

  app.manifest(with_header("[paths]\nontology = [\"ontology/a**.dh\"]\n"));
  EXPECT_TRUE(app.load_error().starts_with("failed to expand glob pattern 'ontology/a**.dh': ")) << app.load_error();

  if (::geteuid() != 0) {
    app.manifest(with_header("[paths]\nontology = [\"locked/*.dh\"]\n"));
    app.write("locked/a.dh", "");
    std::filesystem::permissions(app.path("locked"), std::filesystem::perms::none);
    EXPECT_TRUE(app.load_error().starts_with("failed to read a matched path for 'locked/*.dh': ")) << app.load_error();
    std::filesystem::permissions(app.path("locked"), std::filesystem::perms::owner_all);
  }
}

TEST(LoadedManifest, AppDirectoryIsKeptAsGiven) {
  TempApp app;
  app.manifest(testing::kMinimalManifest);
  app.write("ontology/a.dh", "");
  const std::string given = app.root() + "/./";
  auto m = LoadedManifest::load(given);
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(m->app_dir(), given);
  EXPECT_EQ(m->classify_path(app.path("ontology/a.dh")), SourceKind::Ontology);
}

TEST(ReloadClassification, ClassifiesByPattern) {
  TempApp app;
  app.manifest(
      with_header("[paths]\nhelpers = [\"ontology/shared/*.dh\", \"helpers/*.rhai\"]\n"
                  "fixtures = [\"fixtures/{a,b}.jsonl\", \"fixtures/\\\\[x].jsonl\"]\n"));
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  const std::pair<std::string, std::optional<SourceKind>> cases[] = {
      {app.path("tesmar.toml"), SourceKind::Manifest},  // the file need not exist for this
      {app.root() + "//tesmar.toml", SourceKind::Manifest},
      {app.path("ontology/rules.dh"), SourceKind::Ontology},
      {app.path("ontology/new/dir/rules.dh"), SourceKind::Ontology},  // "*" crosses "/" here
      {app.path("ontology/shared/x.dh"), SourceKind::Ontology},       // ontology is tried first
      {app.path("mappings/orders.rhai"), SourceKind::Mappings},
      {app.path("helpers/h.rhai"), SourceKind::Helpers},
      {app.path("helpers/h.wasm"), std::nullopt},
      {app.path("prompts/p.md"), SourceKind::Prompts},
      {app.path("schemas/s.json"), SourceKind::Schemas},
      {app.path("fixtures/a.jsonl"), SourceKind::Fixtures},
      {app.path("fixtures/b.jsonl"), SourceKind::Fixtures},
      {app.path("fixtures/[x].jsonl"), SourceKind::Fixtures},
      {app.path("fixtures/c.jsonl"), std::nullopt},
      {app.path("./prompts//p.md"), SourceKind::Prompts},
      {app.path("PROMPTS/p.md"), std::nullopt},
      {app.path("notes.md"), std::nullopt},
      {"/elsewhere/prompts/p.md", std::nullopt},
      {app.root() + "2/prompts/p.md", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(m->classify_path(path), want) << path;
}

TEST(GlobMatcher, Syntax) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"**/*.dh", "a.dh", true}, {"**/*.dh", "x/y/a.dh", true}, {"a/**/b", "a/b", true}, {"a/**/b", "a/x/y/b", true},
      {"a/**", "a/x/y", true},   {"a/**", "a", false},          {"a?c", "abc", true},    {"a?c", "a/c", true},
      {"[!a]b", "cb", true},     {"[!a]b", "ab", false},        {"[a-c]x", "bx", true},  {"{x,y}.md", "y.md", true},
      {"\\*.md", "*.md", true},  {"\\*.md", "a.md", false},     {"A.md", "a.md", false}, {"*.dh", ".hidden.dh", true},
  };
  for (const auto& [pattern, text, want] : cases) {
    auto m = GlobMatcher::compile(pattern);
    ASSERT_TRUE(m) << pattern << ": " << m.error();
    EXPECT_EQ(m->matches(text), want) << pattern << " ~ " << text;
  }
  for (std::string_view bad : {"{a,b", "a}", "[ab", "a**", "x\\", "{a,{b}}"})
    EXPECT_FALSE(GlobMatcher::compile(bad)) << bad;
}

TEST(ReloadClassification, BatchNeedsTheReloadOfHighestPrecedence) {
  using K = SourceKind;
  const std::pair<std::vector<K>, std::optional<ReloadPath>> cases[] = {
      {{}, std::nullopt},
      {{K::Fixtures, K::Prompts}, ReloadPath::PromptRefresh},
      {{K::Prompts, K::Fixtures}, ReloadPath::PromptRefresh},
      {{K::Fixtures, K::Prompts, K::Manifest}, ReloadPath::ManifestReload},
      {{K::Helpers, K::Mappings}, ReloadPath::MapperReplay},
      {{K::Mappings, K::Ontology}, ReloadPath::MapperReplay},
      {{K::Schemas, K::Helpers}, ReloadPath::SemanticRebuild},
      {{K::Fixtures}, ReloadPath::FixtureRefresh},
  };
  for (const auto& [kinds, want] : cases) EXPECT_EQ(reload_path_for_changes(kinds), want);
  for (auto p : {ReloadPath::ManifestReload, ReloadPath::SemanticRebuild, ReloadPath::MapperReplay,
                 ReloadPath::PromptRefresh, ReloadPath::FixtureRefresh}) {
    EXPECT_EQ(reload_path_from_name(reload_path_name(p)), p);
  }
  EXPECT_EQ(reload_path_name(ReloadPath::SemanticRebuild), "semantic_rebuild");
  EXPECT_EQ(reload_path_debug_name(ReloadPath::MapperReplay), "MapperReplay");
  EXPECT_EQ(reload_path_from_name("Manifest_reload"), std::nullopt);
}

TEST(MapperLimits, LookupByFileStem) {
  TempApp app;
  app.manifest(with_header(
      "[mapper_budgets.orders]\nmax_operations = 7\n[mapper_budgets.\"orders.backup\"]\nmax_operations = 9\n"));
  app.write("mappings/orders.rhai", "");
  app.write("mappings/sub/orders.backup.rhai", "");
  app.manifest(
      with_header("[paths]\nmappings = [\"mappings/**/*.rhai\"]\n[mapper_budgets.orders]\nmax_operations = 7\n"
                  "[mapper_budgets.\"orders.backup\"]\nmax_operations = 9\n"));
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(m->mapper_limits_for_path("mappings/orders.rhai").max_operations, 7u);
  EXPECT_EQ(m->mapper_limits_for_path(app.path("elsewhere/orders.rhai")).max_operations, 7u);
  EXPECT_EQ(m->mapper_limits_for_path("mappings/orders.backup.rhai").max_operations, 9u);
  EXPECT_EQ(m->mapper_limits_for_path("mappings/Orders.rhai"), MapperResourceLimits{});
  EXPECT_EQ(m->mapper_limits_for_path("mappings/unknown.rhai"), MapperResourceLimits{});
  EXPECT_EQ(m->mapper_budgets().size(), 2u);
}

TEST(References, ChecksNamesAgainstLoadedFiles) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"[studio]\ndefault_example = \"happy-path\"\n", "ok"},
      {"[studio]\ndefault_example = \"happy-path.jsonl\"\n",
       "[studio].default_example: references fixture 'happy-path.jsonl', but no matching .jsonl fixture was loaded "
       "from "
       "[paths].fixtures"},
      {"[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"fixtures/happy-path.jsonl\"\nhead = 1\n", "ok"},
      {"[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"fixtures/happy-path.jsonl\"\nhead = 1\n"
       "[[studio.local_dev_seeds]]\nlineage = \"b\"\nfixture = \"./fixtures/happy-path.jsonl\"\nhead = 1\n",
       "[studio.local_dev_seeds.1].fixture: references fixture './fixtures/happy-path.jsonl', but no matching fixture "
       "was "
       "loaded from [paths].fixtures"},
      {"[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"happy-path\"\nhead = 1\n",
       "[studio.local_dev_seeds.0].fixture: references fixture 'happy-path', but no matching fixture was loaded from "
       "[paths].fixtures"},
      {"[capabilities]\nmodels = [\"m\"]\n[resources.model.m]\nmodel = \"x\"\nschema = \" ./schemas/reply.json \"\n",
       "ok"},
      {"[capabilities]\nmodels = [\"m\"]\n[resources.model.m]\nmodel = \"x\"\nschema = \" ./schemas/other.json\"\n",
       "[resources.model.m].schema: references 'schemas/other.json', but no matching file was loaded from "
       "[paths].schemas"},
      {"[mapper_budgets.orders]\nmax_operations = 5\n", "ok"},
      {"[mapper_budgets.inbound]\nmax_operations = 5\n",
       "[mapper_budgets.inbound]: does not match any mapper file loaded from [paths].mappings"},
  };
  for (const auto& c : cases) {
    TempApp app;
    app.manifest(with_header(c.body));
    app.write("fixtures/happy-path.jsonl", "");
    app.write("schemas/reply.json", "{}");
    app.write("other/schemas/other.json", "{}");
    app.write("mappings/nested/orders.rhai", "");
    app.manifest(with_header("[paths]\nmappings = [\"mappings/**/*.rhai\"]\n" + c.body));
    EXPECT_EQ(app.load_error(), c.want) << c.body;
  }
  TempApp empty;
  empty.manifest(with_header("[[studio.local_dev_seeds]]\nlineage = \"a\"\nfixture = \"f.jsonl\"\nhead = 1\n"));
  EXPECT_EQ(empty.load_error(),
            "[studio.local_dev_seeds.0].fixture: references fixture 'f.jsonl', but no matching fixture was loaded from "
            "[paths].fixtures");
}

constexpr std::string_view kModels = R"(
[capabilities]
models = ["zeta", "alpha", "bare"]

[resources.model.zeta]
provider = "openai"
model = "m"
schema = "./schemas/reply.json"

[resources.model.alpha]
model = "m"
schema = "schemas/reply.json"
)";

TEST(PromptBundle, AssemblesPromptsReferencedSchemasAndModels) {
  TempApp app;
  app.manifest(with_header(kModels));
  app.write("prompts/b.md", "second");
  app.write("prompts/a.md", "first \xc3\xa9");
  app.write("schemas/reply.json", "{\"type\":\"object\"}");
  app.write("schemas/unused.json", "{}");
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  auto bundle = m->prompt_bundle();
  ASSERT_TRUE(bundle) << message(bundle.error());
  EXPECT_EQ(
      bundle->to_json(),
      "{\"version\":\"tesmar_prompt_bundle_v1\","
      "\"prompt_files\":[{\"path\":\"prompts/a.md\",\"content\":\"first \xc3\xa9\"},"
      "{\"path\":\"prompts/b.md\",\"content\":\"second\"}],"
      "\"schema_files\":[{\"path\":\"schemas/reply.json\",\"content\":\"{\\\"type\\\":\\\"object\\\"}\"}],"
      "\"model_facing_format\":[{\"model_ref\":\"alpha\",\"structured_output_schema_ref\":\"schemas/reply.json\"},"
      "{\"model_ref\":\"bare\"},"
      "{\"model_ref\":\"zeta\",\"provider_ref\":\"openai\",\"structured_output_schema_ref\":\"schemas/reply.json\"}]}");
  auto digest = m->prompt_bundle_digest();
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, bundle->digest());
  EXPECT_TRUE(digest->has_value() && (*digest)->starts_with("sha256:") && (*digest)->size() == 71);

  // Files are read afresh on every call.
  app.write("prompts/a.md", "changed");
  EXPECT_NE(*m->prompt_bundle_digest(), *digest);
  std::filesystem::remove(app.path("prompts/a.md"));
  auto gone = m->prompt_bundle();
  ASSERT_FALSE(gone);
  EXPECT_TRUE(message(gone.error()).starts_with("failed to read source file " + app.path("prompts/a.md") + ": "));
}

TEST(PromptBundle, NoModelsMeansNoSchemasAndNoDigest) {
  TempApp app;
  app.manifest(testing::kMinimalManifest);
  app.write("prompts/a.md", "x");
  app.write("schemas/s.json", "{}");
  auto m = app.load();
  ASSERT_TRUE(m);
  auto bundle = m->prompt_bundle();
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->prompt_files.size(), 1u);
  EXPECT_TRUE(bundle->schema_files.empty());
  EXPECT_TRUE(bundle->model_facing_format.empty());
  EXPECT_EQ(*m->prompt_bundle_digest(), std::nullopt);
}

TEST(PromptBundle, SchemaNotLoadedByThePatterns) {
  TempApp app;
  app.manifest(with_header(kModels));
  app.write("schemas/reply.json", "{}");
  auto m = app.load();
  ASSERT_TRUE(m) << message(m.error());
  std::filesystem::remove(app.path("schemas/reply.json"));
  auto bundle = m->prompt_bundle();
  ASSERT_FALSE(bundle);
  EXPECT_TRUE(message(bundle.error()).starts_with("failed to read source file ")) << message(bundle.error());

  // A file the schema patterns did not list is not found, even when it exists.
  TempApp other;
  other.manifest(with_header(std::string(kModels) + "\n[paths]\nschemas = [\"contracts/*.json\"]\n"));
  other.write("contracts/reply.json", "{}");
  other.write("schemas/reply.json", "{}");
  EXPECT_EQ(other.load_error(),
            "[resources.model.alpha].schema: references 'schemas/reply.json', but no matching file was loaded from "
            "[paths].schemas");
}

void write_app_files(const TempApp& app) {
  for (const char* file : {"ontology/schema.dh", "ontology/rules.dh", "mappings/inbound.rhai", "helpers/normalize.rhai",
                           "prompts/assistant-reply.md", "schemas/assistant-reply.json", "fixtures/happy-path.jsonl"}) {
    app.write(file, "");
  }
}

TEST(Scaffolds, StarterManifestsLoad) {
  for (const char* name : {"scaffold_basic.toml", "scaffold_sensor.toml", "scaffold_decision.toml",
                           "scaffold_multi_agent.toml", "scaffold_chat.toml", "template_live_chat.toml"}) {
    TempApp app;
    app.manifest(read_fixture(name));
    write_app_files(app);
    auto m = app.load();
    ASSERT_TRUE(m) << name << ": " << message(m.error());
    EXPECT_EQ(m->manifest().studio.default_example, "happy-path") << name;
  }
  TempApp chat;
  chat.manifest(read_fixture("scaffold_chat.toml"));
  write_app_files(chat);
  auto m = chat.load();
  ASSERT_TRUE(m);
  const auto& manifest = m->manifest();
  EXPECT_EQ(manifest.retry_policies.at("assistant_model_retry").max_attempts, 3u);
  EXPECT_EQ(manifest.capabilities.intents.at("intent.assistant_reply_requested").capability,
            TesmarEffectCapability::LlmComplete);
  EXPECT_EQ(manifest.agents.at("sales_chat").interfaces.at("customer_chat").session_start->source,
            "agent-interface-session-start");
  auto digest = m->prompt_bundle_digest();
  ASSERT_TRUE(digest) << message(digest.error());
  EXPECT_TRUE(digest->has_value());
}

}  // namespace
}  // namespace tesmar::shell::manifest
