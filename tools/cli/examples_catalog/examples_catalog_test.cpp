// The example catalog end to end: the built `tesmar examples ...` with a temporary HOME,
// workspace root and example source checkout, and the registry and digest rules in process.
#include "cli/examples_catalog/examples_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ex = tesmar::cli::examples_catalog;
using tesmar::test_support::slurp;
using tesmar::test_support::write_file;

class ExamplesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  // Runs the engine with only the given variables set (and HOME unless `with_home` is false).
  tesmar::test_support::ProgramOutcome run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                                           bool with_home = true) {
    std::vector<std::string> words{"-i"};
    if (with_home) words.push_back("HOME=" + home_.string());
    words.insert(words.end(), env.begin(), env.end());
    words.push_back(TESMAR_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    return tesmar::test_support::run_program("/usr/bin/env", words, cwd_);
  }

  // A repository checkout holding examples/registry.toml and the price-watch payload.
  fs::path make_checkout(const std::string& name = "checkout") {
    const fs::path root = tmp_ / name;
    write_file(root / "examples" / "registry.toml", "version = 1\n");
    const fs::path app = root / "examples" / "tesmar-price-watch";
    write_file(app / "tesmar.toml", "app_id = \"tesmar-price-watch\"\napp_version = \"1.2.0\"\n");
    write_file(app / "ontology" / "rules.dh", "-- rules\n");
    write_file(app / ".tesmar" / "state.json", "{}");
    write_file(app / ".DS_Store", "x");
    write_file(app / "ontology" / "._rules.dh", "x");
    return root;
  }

  std::string source_env(const fs::path& root) { return "TESMAR_EXAMPLES_SOURCE_ROOT=" + root.string(); }

  tesmar::test_support::TempDir tmp_{"tesmar-examples-test"};
  fs::path home_ = tmp_ / "home";
  fs::path cwd_ = tmp_ / "cwd";
  fs::path workspace_ = home_ / "Tesmar" / "workspaces";
};

TEST(ExampleRegistry, ShipsThirteenExamplesWithoutNameConflicts) {
  auto entries = ex::embedded_example_registry_entries();
  ASSERT_TRUE(entries) << tesmar::cli::app::message(entries.error());
  ASSERT_EQ(entries->size(), 13u);
  EXPECT_EQ((*entries)[0].id, "car-dealership-chat-live");
  EXPECT_EQ((*entries)[2].app_id, "tesmar-drive-thru-ordering");
  EXPECT_EQ((*entries)[2].bundle_artifacts.size(), 2u);
  EXPECT_EQ((*entries)[12].summary, "IoT-style irrigation example with sensor facts and controlled effects.");
  for (const auto& e : *entries) EXPECT_EQ(e.source_dir, "examples/" + e.app_id);
}

TEST(ExampleRegistry, RefusesBrokenRegistries) {
  struct Case {
    std::string text;
    std::string want_prefix;
  };
  const std::string example =
      "id = \"a\"\napp_id = \"a\"\nsource_dir = \"examples/a\"\ndisplay_name = \"A\"\nsummary = \"s\"\n"
      "status = \"bundled\"\ndefault_fixture = \"f\"\ndeterministic_by_default = true\n";
  const Case cases[] = {
      {"version = 2\n[[examples]]\n" + example, "examples.registry.unsupported_version: 2"},
      {"version = 1\n[[examples]]\nid = \"a\"\n", "examples.registry.decode_failed: "},
      {"version = 1\n[[examples]]\n" + example + "\n[[examples]]\n" +
           "id = \"b\"\napp_id = \"b\"\nsource_dir = \"examples/b\"\ndisplay_name = \"B\"\nsummary = \"s\"\n"
           "status = \"installable\"\naliases = [\" A \"]\ndefault_fixture = \"f\"\ndeterministic_by_default = true\n",
       "examples.registry.alias_conflict: 'a' is used by 'a' and 'b'"},
  };
  for (const auto& c : cases) {
    auto parsed = ex::parse_registry(c.text);
    std::string got = parsed ? "" : tesmar::cli::app::message(parsed.error());
    if (parsed) {
      auto checked = ex::validate_aliases(*parsed);
      got = checked ? "ok" : tesmar::cli::app::message(checked.error());
    }
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << got;
  }
}

TEST(ExampleRegistry, AssignmentValueReadsOneSpacedLine) {
  EXPECT_EQ(ex::assignment_value("  app_id = \"x\"  \r\n", "app_id"), "x");
  EXPECT_EQ(ex::assignment_value("app_id=\"x\"\n", "app_id"), std::nullopt);
  EXPECT_EQ(ex::assignment_value("app_id = \"x\" # note\n", "app_id"), "x\" # note");
  EXPECT_EQ(ex::assignment_value("name = 1\n", "app_id"), std::nullopt);
}

TEST(ExamplePayload, DigestFollowsContentsNamesAndComponentOrder) {
  tesmar::test_support::TempDir tmp("tesmar-digest-test");
  auto digest = [](const fs::path& root) {
    std::vector<fs::path> files;
    EXPECT_TRUE(ex::collect_digest_files(root, root, files));
    return *ex::payload_digest(root, files);
  };
  fs::create_directories(tmp / "empty");
  EXPECT_EQ(digest(tmp / "empty"), tesmar::core::digest::sha256_hex(""));
  write_file(tmp / "a" / "x" / "y.txt", "1");
  write_file(tmp / "a" / "x.txt", "2");
  write_file(tmp / "b" / "x" / "y.txt", "1");
  write_file(tmp / "b" / "x.txt", "3");
  write_file(tmp / "c" / "x" / "z.txt", "1");
  write_file(tmp / "c" / "x.txt", "2");
  EXPECT_NE(digest(tmp / "a"), digest(tmp / "b"));
  EXPECT_NE(digest(tmp / "a"), digest(tmp / "c"));
  // Component order puts "x/y.txt" before "x.txt" ('/' is not compared: "x" < "x.txt").
  const std::string want =
      tesmar::core::digest::sha256_hex(std::string("x/y.txt\0"
                                                   "1\0x.txt\0"
                                                   "2\0",
                                                   18));
  EXPECT_EQ(digest(tmp / "a"), want);
}

TEST_F(ExamplesCommand, ListsEveryExampleUnavailableWithNothingFound) {
  const auto run_text = run({"examples", "list"});
  ASSERT_EQ(run_text.status, 0) << run_text.err;
  EXPECT_TRUE(run_text.out.starts_with(
      "car-dealership-chat-live\tbundled\tCar Dealership Chat Live is not installed and no configured example "
      "source root or bundled payload resolved it."))
      << run_text.out;
  EXPECT_NE(run_text.out.find("\nsmart-farm\tinstallable\tSmart Farm is not installed"), std::string::npos);

  const auto run_json = run({"examples", "list", "--json"});
  ASSERT_EQ(run_json.status, 0) << run_json.err;
  auto parsed = tesmar::core::json::parse(run_json.out);
  ASSERT_TRUE(parsed) << run_json.out;
  ASSERT_EQ(parsed->as_array().size(), 13u);
  const auto& price = parsed->as_array()[9];
  EXPECT_EQ(price.find("install_path")->as_string(), (workspace_ / "examples" / "tesmar-price-watch").string());
  EXPECT_EQ(price.find("availability")->as_string(), "unavailable");
  EXPECT_TRUE(price.find("source_path")->is_null());
  EXPECT_EQ(price.find("bundled_path"), nullptr);
  const auto& diagnostics = price.find("source_root_diagnostics")->as_array();
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(diagnostics[0].find("status")->as_string(), "ignored");
  EXPECT_TRUE(diagnostics[0].find("message")->as_string().starts_with("Bundled example payload root is not readable"));
}

TEST_F(ExamplesCommand, FailsWithoutAnyWorkspaceRoot) {
  const auto r = run({"examples", "list"}, {}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "examples.catalog.home_missing: set HOME or TESMAR_WORKSPACE_ROOT\n");
}

TEST_F(ExamplesCommand, EmptyRootListHidesTheSingleRootAndIsReported) {
  const fs::path checkout = make_checkout();
  const auto r =
      run({"examples", "resolve", "price-watch", "--json"}, {"TESMAR_EXAMPLES_SOURCE_ROOTS=", source_env(checkout)});
  ASSERT_EQ(r.status, 0) << r.err;
  auto parsed = tesmar::core::json::parse(r.out);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->find("source_path")->is_null());
  const auto& first = parsed->find("source_root_diagnostics")->as_array()[0];
  EXPECT_EQ(first.find("path")->as_string(), "");
  EXPECT_EQ(first.find("source")->as_string(), "environment");
  EXPECT_EQ(first.find("status")->as_string(), "ignored");
}

TEST_F(ExamplesCommand, ResolvesByAnyNameIgnoringAsciiCaseAndBlanks) {
  struct Case {
    std::string query;
    std::string want_out;
    std::string want_err;
  };
  const Case cases[] = {
      {"smart-farm", "smart-farm -> tesmar-smart-farm (installable)\n", ""},
      {"  PRICE-WATCH ", "  PRICE-WATCH  -> tesmar-price-watch (installable)\n", ""},
      {"tesmar-price-watch", "tesmar-price-watch -> tesmar-price-watch (installable)\n", ""},
      {"car-chat-live", "car-chat-live -> car-dealership-chat-live (bundled)\n", ""},
      {"nope", "", "examples.resolve.not_found: no example matches 'nope'\n"},
  };
  for (const auto& c : cases) {
    const auto r = run({"examples", "resolve", c.query});
    EXPECT_EQ(r.out, c.want_out) << c.query;
    EXPECT_EQ(r.err, c.want_err) << c.query;
  }
}

TEST_F(ExamplesCommand, InstallsRepairsSkipsAndForcesFromASourceCheckout) {
  const fs::path checkout = make_checkout();
  const std::vector<std::string> env{source_env(checkout)};
  const fs::path target = workspace_ / "examples" / "tesmar-price-watch";

  const auto listed = run({"examples", "list"}, env);
  EXPECT_NE(listed.out.find("price-watch\tinstallable\tsource at " + fs::canonical(checkout).string() +
                            "/examples/tesmar-price-watch\n"),
            std::string::npos)
      << listed.out;

  const auto fresh = run({"examples", "install", "price-watch"}, env);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "Example installed.\n" + target.string() + "\n");
  EXPECT_EQ(slurp(target / "ontology" / "rules.dh"), "-- rules\n");
  EXPECT_FALSE(fs::exists(target / ".DS_Store"));
  EXPECT_FALSE(fs::exists(target / "ontology" / "._rules.dh"));
  EXPECT_FALSE(fs::exists(target / ".tesmar" / "state.json"));
  auto marker = tesmar::core::json::parse(slurp(target / ".tesmar" / "example-install.json"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->find("version")->as_string(), "tesmar_example_install_v1");
  EXPECT_EQ(marker->find("registry_id")->as_string(), "price-watch");
  EXPECT_EQ(marker->find("source_digest")->as_string().size(), 64u);

  const auto again = run({"examples", "install", "price-watch", "--json"}, env);
  ASSERT_EQ(again.status, 0) << again.err;
  auto report = tesmar::core::json::parse(again.out);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("message")->as_string(), "Managed example already exists; left unchanged.");
  EXPECT_TRUE(report->find("skipped")->as_bool());

  fs::remove(target / "ontology" / "rules.dh");
  write_file(target / "tesmar.toml", "app_id = \"tesmar-price-watch\"\napp_version = \"9.9.9\"\n");
  const auto repaired = run({"examples", "install", "price-watch", "--repair"}, env);
  EXPECT_EQ(repaired.out, "Managed example repaired without overwriting existing files.\n" + target.string() + "\n");
  EXPECT_EQ(slurp(target / "ontology" / "rules.dh"), "-- rules\n");
  EXPECT_NE(slurp(target / "tesmar.toml").find("9.9.9"), std::string::npos);

  const auto installed = run({"examples", "resolve", "price-watch", "--json"}, env);
  auto entry = tesmar::core::json::parse(installed.out);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->find("availability")->as_string(), "installed");
  EXPECT_EQ(entry->find("installed_version")->as_string(), "9.9.9");
  EXPECT_TRUE(entry->find("managed_install")->as_bool());

  write_file(target / "extra.txt", "mine");
  const auto forced = run({"examples", "install", "price-watch", "--force", "--repair"}, env);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "Example installed.\n" + target.string() + "\n");
  EXPECT_FALSE(fs::exists(target / "extra.txt"));
  EXPECT_EQ(slurp(target / "tesmar.toml"), "app_id = \"tesmar-price-watch\"\napp_version = \"1.2.0\"\n");
  // Nothing of the swap is left beside the target.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(target.parent_path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"tesmar-price-watch"});
}

TEST_F(ExamplesCommand, LeavesAUserOwnedDirectoryUnlessForced) {
  const fs::path checkout = make_checkout();
  const std::vector<std::string> env{source_env(checkout)};
  const fs::path target = workspace_ / "examples" / "tesmar-price-watch";
  write_file(target / "notes.txt", "mine");
  const auto repaired = run({"examples", "install", "price-watch", "--repair", "--json"}, env);
  auto report = tesmar::core::json::parse(repaired.out);
  ASSERT_TRUE(report) << repaired.err;
  EXPECT_EQ(report->find("message")->as_string(), "Existing workspace is user-owned; left unchanged.");
  EXPECT_TRUE(report->find("user_owned")->as_bool());
  EXPECT_EQ(slurp(target / "notes.txt"), "mine");
  ASSERT_EQ(run({"examples", "install", "price-watch", "--force"}, env).status, 0);
  EXPECT_FALSE(fs::exists(target / "notes.txt"));
  EXPECT_TRUE(fs::exists(target / ".tesmar" / "example-install.json"));
}

TEST_F(ExamplesCommand, AFailedForcedCopyKeepsTheOldDirectory) {
  // A payload path that fits below the target but not below the longer staging name beside it:
  // the copy fails even for root, after the target was found to exist.
  const fs::path source_root = tmp_ / "s";
  write_file(source_root / "examples" / "registry.toml", "version = 1\n");
  const fs::path app = source_root / "examples" / "tesmar-price-watch";
  write_file(app / "tesmar.toml", "app_id = \"tesmar-price-watch\"\n");
  const fs::path root = tmp_ / "w";
  const fs::path target = root / "examples" / "tesmar-price-watch";
  fs::path nested;
  while ((target / nested).string().size() < 4000) nested /= std::string(100, 'd');
  const std::size_t last = 4090 - (target / nested).string().size() - 1;
  write_file(app / nested / std::string(last, 'f'), "deep");
  ASSERT_EQ((target / nested / std::string(last, 'f')).string().size(), 4090u);
  write_file(target / "notes.txt", "mine");

  const auto forced =
      run({"examples", "install", "price-watch", "--force", "--root", root.string()}, {source_env(source_root)});
  EXPECT_EQ(forced.status, 1);
  EXPECT_FALSE(forced.err.empty());
  EXPECT_EQ(slurp(target / "notes.txt"), "mine");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(target.parent_path())) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"tesmar-price-watch"});
}

TEST_F(ExamplesCommand, FindsExamplesInADirectRoot) {
  const fs::path direct = tmp_ / "direct";
  write_file(direct / "registry.toml", "version = 1\n");
  write_file(direct / "tesmar-smart-farm" / "tesmar.toml", "app_id = \"tesmar-smart-farm\"\n");
  write_file(direct / "tesmar-price-watch" / "tesmar.toml", "app_id = \"someone-else\"\n");
  const auto r = run({"examples", "list"}, {source_env(direct)});
  EXPECT_NE(r.out.find("smart-farm\tinstallable\tsource at " + fs::canonical(direct).string() + "/tesmar-smart-farm\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("price-watch\tinstallable\tPrice Watch is not installed"), std::string::npos);
}

TEST_F(ExamplesCommand, SyncWritesTheBundledExamplesAndKeepsOtherKeys) {
  const fs::path config = tmp_ / "studio" / "workspaces.json";
  const auto fresh = run({"examples", "sync", "--config", config.string()});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "Synced bundled examples to " + config.string() + "\n");
  auto written = tesmar::core::json::parse(slurp(config));
  ASSERT_TRUE(written);
  ASSERT_EQ(written->as_object().size(), 1u);
  const auto& list = written->find("bundled_examples")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("id")->as_string(), "car-dealership-chat-live");
  EXPECT_EQ(list[1].find("id")->as_string(), "car-dealership-chat-det");
  EXPECT_EQ(list[2].find("id")->as_string(), "drive-thru-ordering");
  EXPECT_FALSE(list[2].find("installed")->as_bool());
  EXPECT_EQ(list[2].find("install_path"), nullptr);
  EXPECT_EQ(list[1].find("requires_credentials"), nullptr);

  write_file(config, "{\"recent\": [\"a\"], \"current\": \"x\", \"bundled_examples\": 5}");
  ASSERT_EQ(run({"examples", "sync", "--config", config.string()}).status, 0);
  const std::string text = slurp(config);
  EXPECT_TRUE(text.starts_with("{\n  \"bundled_examples\": [\n")) << text;
  EXPECT_NE(text.find("  \"current\": \"x\",\n  \"recent\": [\n    \"a\"\n  ]\n}"), std::string::npos) << text;
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(ExamplesCommand, SyncStopsOnAWorkspaceListThatIsNotAnObject) {
  const fs::path config = tmp_ / "studio" / "workspaces.json";
  for (const std::string text : {"{\"recent\": [", "[1, 2]"}) {
    write_file(config, text);
    const auto r = run({"examples", "sync"}, {"TESMAR_STUDIO_CONFIG_DIR=" + config.parent_path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("examples.sync.config_invalid: " + config.string() + ": ")) << r.err;
    EXPECT_EQ(slurp(config), text);
  }
}

TEST_F(ExamplesCommand, PrintsBundleSpecifications) {
  const auto r = run({"examples", "list", "--bundle-specs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "car-dealership-chat-live|car-dealership-chat-live|examples/car-dealership-chat-live|Car Dealership Chat "
            "Live\n"
            "car-dealership-chat-det|car-dealership-chat-det|examples/car-dealership-chat-det|Car Dealership Chat "
            "Deterministic\n"
            "drive-thru-ordering|tesmar-drive-thru-ordering|examples/tesmar-drive-thru-ordering|Drive-Thru Ordering\n");
}

}  // namespace
