#include "studio/model/workspace_config.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::model {
namespace {

Workspace ws(std::string path, std::string label) { return Workspace{std::move(path), std::move(label), std::nullopt}; }

BundledExampleMeta example(std::string id) {
  BundledExampleMeta e;
  e.id = std::move(id);
  return e;
}

std::vector<std::string> ids(const WorkspaceConfig& c) {
  std::vector<std::string> out;
  for (const auto& e : c.bundled_examples) out.push_back(e.id);
  return out;
}

TEST(WorkspacePaths, CompareComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/apps/booking", "/apps/booking/", true},
      {"/apps//booking", "/apps/booking", true},
      {"/apps/./booking", "/apps/booking", true},
      {"./apps", "apps", false},
      {"/apps/Booking", "/apps/booking", false},
      {"apps/..", "apps", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_workspace_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(WorkspaceConfig, SetCurrentKeepsOneEntryFirstAndAtMostTen) {
  WorkspaceConfig c;
  c.set_current(ws("/apps/a", "first"));
  c.set_current(ws("/apps/b", "b"));
  c.set_current(ws("/apps/a/", "second"));
  ASSERT_EQ(c.recent.size(), 2u);
  EXPECT_EQ(c.recent[0].label, "second");
  EXPECT_EQ(c.current->label, "second");
  EXPECT_EQ(c.recent[1].path, "/apps/b");

  for (int i = 0; i < 10; ++i) c.set_current(ws("/w/" + std::to_string(i), "w"));
  ASSERT_EQ(c.recent.size(), 10u);
  EXPECT_EQ(c.recent.front().path, "/w/9");
  EXPECT_EQ(c.recent.back().path, "/w/0");
}

TEST(WorkspaceConfig, UpsertReplacesInPlaceOrSortsByBytes) {
  WorkspaceConfig c;
  c.bundled_examples = {example("zeta"), example("alpha")};  // not sorted
  auto replacement = example("zeta");
  replacement.installed = true;
  c.upsert_bundled_example(replacement);
  EXPECT_EQ(ids(c), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_TRUE(c.bundled_examples[0].installed);
  c.upsert_bundled_example(example("beta"));
  c.upsert_bundled_example(example("Gamma"));
  EXPECT_EQ(ids(c), (std::vector<std::string>{"Gamma", "alpha", "beta", "zeta"}));
}

TEST(WorkspaceConfig, RemembersSignInAddresses) {
  WorkspaceConfig c;
  c.recent_cloud_magic_auth_emails = {"ada@example.com", "bob@example.com"};
  c.remember_cloud_magic_auth_email("  ADA@Example.com \t");
  EXPECT_EQ(c.recent_cloud_magic_auth_emails, (std::vector<std::string>{"ada@example.com", "bob@example.com"}));
  c.remember_cloud_magic_auth_email("no-at-sign");
  EXPECT_EQ(c.recent_cloud_magic_auth_emails.size(), 2u);
  for (int i = 0; i < 6; ++i) c.remember_cloud_magic_auth_email("u" + std::to_string(i) + "@example.com");
  EXPECT_EQ(c.recent_cloud_magic_auth_emails.size(), 5u);
  EXPECT_EQ(c.recent_cloud_magic_auth_emails.front(), "u5@example.com");

  WorkspaceConfig d;
  d.recent_cloud_magic_auth_emails = {"a@x.org", "A@X.org", "junk", " b@x.org", "c@x.org", "d@x.org", "e@x.org"};
  EXPECT_EQ(d.normalized_recent_cloud_magic_auth_emails(),
            (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org", "d@x.org", "e@x.org"}));
  EXPECT_EQ(normalized_cloud_magic_auth_email(" Q@X.ORG "), "q@x.org");
  EXPECT_FALSE(normalized_cloud_magic_auth_email("nobody"));
}

TEST(WorkspaceConfigJson, WritesKeysInOrderOnlyWhenSet) {
  EXPECT_EQ(workspace_config_to_json(WorkspaceConfig{}).value(), "{}");
  WorkspaceConfig c;
  c.set_current(Workspace{"/apps/a", "A", "main"});
  c.default_workspace = "/apps/a";
  auto e = example("booking");
  e.display_name = "Booking";
  e.deterministic_by_default = true;
  e.requires_credentials = {"OPENAI_API_KEY"};
  e.install_path = "/w/booking";
  c.bundled_examples = {e, example("chat")};
  c.recent_cloud_magic_auth_emails = {"a@x.org"};
  EXPECT_EQ(workspace_config_to_json(c).value(), R"({
  "current": {
    "path": "/apps/a",
    "label": "A",
    "last_selected_lineage": "main"
  },
  "recent": [
    {
      "path": "/apps/a",
      "label": "A",
      "last_selected_lineage": "main"
    }
  ],
  "default_workspace": "/apps/a",
  "bundled_examples": [
    {
      "id": "booking",
      "display_name": "Booking",
      "deterministic_by_default": true,
      "requires_credentials": [
        "OPENAI_API_KEY"
      ],
      "installed": false,
      "install_path": "/w/booking"
    },
    {
      "id": "chat",
      "installed": false
    }
  ],
  "recent_cloud_magic_auth_emails": [
    "a@x.org"
  ]
})");
  auto back = workspace_config_from_text(workspace_config_to_json(c).value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(WorkspaceConfigJson, ReadsLeniently) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({})", "ok"},
      {R"({"current":null,"default_workspace":null,"local_workspace_root":null,"future":{"x":1}})", "ok"},
      {R"({"recent":null})", "invalid type: null, expected a sequence"},
      {R"({"current":{"path":"/a"}})", "missing field `label`"},
      {R"({"current":{"path":7,"label":"x"}})", "invalid type: integer `7`, expected path string"},
      {R"({"bundled_examples":[{"id":"a","installed":true},{"id":"b"}]})", "missing field `installed`"},
      {R"({"bundled_examples":[{"id":"a","installed":false,"deterministic_by_default":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"bundled_examples":[{"id":"a","installed":false,"display_name":null}]})", "ok"},
      {R"([])", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct WorkspaceConfig"},
  };
  for (const auto& c : cases) {
    auto r = workspace_config_from_text(c.text);
    EXPECT_EQ(r ? "ok" : r.error().text, c.want) << c.text;
  }
}

}  // namespace
}  // namespace tesmar::studio::model
