// The template catalog end to end: the built `tesmar templates ...` with a temporary HOME and
// workspace root; the created live chat workspace verifies; the slug rule in process.
#include "cli/templates_catalog/templates_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tp = tesmar::cli::templates_catalog;
using tesmar::test_support::slurp;
using tesmar::test_support::write_file;

class TemplatesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }

  tesmar::test_support::ProgramOutcome run(const std::vector<std::string>& args, std::vector<std::string> env = {},
                                           const fs::path& cwd = {}) {
    std::vector<std::string> words{"-i", "HOME=" + home_.string(), "TESMAR_WORKSPACE_ROOT=" + workspace_.string()};
    words.insert(words.end(), env.begin(), env.end());
    words.push_back(TESMAR_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    return tesmar::test_support::run_program("/usr/bin/env", words, cwd.empty() ? cwd_ : cwd);
  }

  std::string digest_of(const fs::path& workspace) {
    auto record = tesmar::core::json::parse(slurp(workspace / ".tesmar" / "template-source.json"));
    EXPECT_TRUE(record);
    return record ? record->find("template_source_digest")->as_string() : "";
  }

  tesmar::test_support::TempDir tmp_{"tesmar-templates-test"};
  fs::path home_ = tmp_ / "home";
  fs::path cwd_ = tmp_ / "cwd";
  fs::path workspace_ = tmp_ / "ws";
};

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TemplateSlug, FoldsNamesToLowerCaseWords) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  constexpr Case kCases[] = {
      {"My Live Chat", "my-live-chat"},
      {"  --Hello,  World 2!! ", "hello-world-2"},
      {" ?!. ", "tesmar-workspace"},
      {"", "tesmar-workspace"},
      {"D\xC3\xA9ja", "d-ja"},
      {"a\xC3\xA9\xC3\xA9"
       "b",
       "a-b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(tp::derive_template_workspace_slug(c.name), c.slug) << c.name;
}

TEST(TemplateRegistry, ShipsTheLiveChatTemplateWithTenFiles) {
  auto entries = tp::embedded_template_registry_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].default_workspace_name, "My Live Chat");
  const auto files = tp::basic_live_chat_template_files();
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files[3].path, "tesmar.toml");
  EXPECT_TRUE(files[3].content.starts_with("app_id = \"basic-live-chat-template\"\n"));
  for (const auto& f : files) EXPECT_TRUE(f.content.ends_with("\n")) << f.path;
}

TEST_F(TemplatesCommand, ListsAndResolvesTheEmbeddedTemplate) {
  const auto listed = run({"templates", "list"});
  EXPECT_EQ(listed.out, "basic-live-chat\tvisible\tembedded source\n");
  const auto resolved = run({"templates", "resolve", "chat"});
  EXPECT_EQ(resolved.out, "chat -> Basic Live Chat (visible)\n");
  const auto missing = run({"templates", "resolve", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "templates.resolve.not_found: no template matches 'nope'\n");
  const auto json = run({"templates", "list", "--json"});
  auto parsed = tesmar::core::json::parse(json.out);
  ASSERT_TRUE(parsed) << json.out;
  EXPECT_TRUE(parsed->as_array()[0].find("source_path")->is_null());
  EXPECT_TRUE(parsed->as_array()[0].find("available")->as_bool());
}

TEST_F(TemplatesCommand, CreatesTheLiveChatWorkspaceUnderTheWorkspaceRoot) {
  const auto created = run({"templates", "create", "LIVE-CHAT", "My Live Chat", "--json"});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path target = workspace_ / "templates" / "my-live-chat";
  auto report = tesmar::core::json::parse(created.out);
  ASSERT_TRUE(report) << created.out;
  EXPECT_EQ(report->find("id")->as_string(), "basic-live-chat");
  EXPECT_EQ(report->find("app_id")->as_string(), "my-live-chat");
  EXPECT_EQ(report->find("workspace_slug")->as_string(), "my-live-chat");
  EXPECT_EQ(report->find("target_path")->as_string(), target.string());
  EXPECT_EQ(report->find("message")->as_string(), "Template workspace created.");

  const std::vector<std::string> want{".tesmar/template-source.json",
                                      "fixtures/happy-path.expected.json",
                                      "fixtures/happy-path.jsonl",
                                      "helpers/normalize.rhai",
                                      "mappings/inbound.rhai",
                                      "ontology/intents.dh",
                                      "ontology/rules.dh",
                                      "ontology/schema.dh",
                                      "prompts/assistant-reply.md",
                                      "schemas/assistant-reply.json",
                                      "tesmar.toml"};
  EXPECT_EQ(files_below(target), want);
  const std::string manifest = slurp(target / "tesmar.toml");
  EXPECT_TRUE(manifest.starts_with("app_id = \"my-live-chat\"\napp_version = \"0.1.0\"\n"));
  EXPECT_EQ(manifest.find("basic-live-chat-template"), std::string::npos);
  EXPECT_EQ(digest_of(target), tp::embedded_template_digest(tp::basic_live_chat_template_files()));

  const auto again = run({"templates", "create", "chat", "My Live Chat"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "templates.create.target_exists: " + target.string() + "\n");
}

TEST_F(TemplatesCommand, CreatedWorkspaceVerifiesAndItsDigestIsStable) {
  const fs::path destination = tmp_ / "dest";
  const auto created =
      run({"templates", "create", "basic-live-chat", "My Live Chat", "--destination-root", destination.string()});
  ASSERT_EQ(created.status, 0) << created.err;
  const fs::path target = destination / "my-live-chat";
  EXPECT_EQ(created.out, "Template workspace created.\n" + target.string() + "\n");
  EXPECT_FALSE(fs::exists(destination / "templates"));

  const auto verified = run({"verify"}, {}, target);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  ASSERT_EQ(run({"templates", "create", "chat", "Other", "--destination-root", destination.string()}).status, 0);
  EXPECT_EQ(digest_of(target), digest_of(destination / "other"));
}

TEST_F(TemplatesCommand, ASourceCheckoutWinsOverTheEmbeddedFiles) {
  const fs::path checkout = tmp_ / "checkout";
  write_file(checkout / "templates" / "registry.toml", "version = 1\n");
  const fs::path payload = checkout / "templates" / "basic-live-chat";
  write_file(payload / "tesmar.toml", "# header\n  app_id = \"x\" # old\r\nname = 1");
  write_file(payload / "notes.md", "hello\n");
  const std::vector<std::string> env{"TESMAR_TEMPLATES_SOURCE_ROOT=" + checkout.string()};

  EXPECT_EQ(run({"templates", "list"}, env).out, "basic-live-chat\tvisible\tsource at " + payload.string() + "\n");
  ASSERT_EQ(run({"templates", "create", "chat", "From Checkout"}, env).status, 0);
  const fs::path target = workspace_ / "templates" / "from-checkout";
  EXPECT_EQ(slurp(target / "tesmar.toml"), "# header\napp_id = \"from-checkout\"\nname = 1\n");
  EXPECT_EQ(slurp(target / "notes.md"), "hello\n");
  EXPECT_NE(digest_of(target), tp::embedded_template_digest(tp::basic_live_chat_template_files()));

  write_file(payload / "tesmar.toml", "name = 1\n");
  const auto missing = run({"templates", "create", "chat", "No Id"}, env);
  EXPECT_EQ(missing.err,
            "templates.create.app_id_missing: " + (workspace_ / "templates" / "no-id" / "tesmar.toml").string() + "\n");
}

}  // namespace
