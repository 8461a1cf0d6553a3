// Runs the built `tesmar scaffold` in a temporary directory and checks the created files, the
// printed line, the error texts and exit statuses, and that the new app replays its fixture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/scaffold/templates.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using Outcome = tesmar::test_support::ProgramOutcome;
using tesmar::test_support::slurp;

class Scaffold : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "work"); }

  Outcome run_in(const std::vector<std::string>& args, const fs::path& cwd) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, cwd);
  }
  Outcome scaffold(const std::vector<std::string>& args) {
    std::vector<std::string> words{"scaffold"};
    words.insert(words.end(), args.begin(), args.end());
    return run_in(words, dir_ / "work");
  }

  tesmar::test_support::TempDir tmp_{"tesmar-scaffold-test"};
  fs::path dir_ = tmp_.path();
};

// Every file the basic starter writes, in the order written, relative to the app directory.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(Scaffold, BasicStarterMatchesTheShippedExampleByteForByte) {
  const auto run = scaffold({"my-app"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "my-app\n");
  EXPECT_EQ(run.err, "");
  const fs::path app = dir_ / "work" / "my-app";
  const std::vector<std::string> want{".agents/",
                                      ".agents/skills/",
                                      ".agents/skills/tesmar-expert/",
                                      ".agents/skills/tesmar-expert/SKILL.md",
                                      ".claude/",
                                      ".claude/skills/",
                                      ".claude/skills/tesmar-expert/",
                                      ".claude/skills/tesmar-expert/SKILL.md",
                                      "fixtures/",
                                      "fixtures/happy-path.expected.json",
                                      "fixtures/happy-path.jsonl",
                                      "helpers/",
                                      "helpers/normalize.rhai",
                                      "mappings/",
                                      "mappings/inbound.rhai",
                                      "ontology/",
                                      "ontology/intents.dh",
                                      "ontology/rules.dh",
                                      "ontology/schema.dh",
                                      "prompts/",
                                      "prompts/README.md",
                                      "schemas/",
                                      "schemas/README.md",
                                      "tesmar.toml"};
  EXPECT_EQ(tree(app), want);

  // The shipped example is the same booking starter; only its manifest name differs.
  const fs::path example = fs::path(TESMAR_SOURCE_DIR) / "examples" / "basic";
  for (const char* same : {"ontology/schema.dh", "ontology/rules.dh", "ontology/intents.dh", "mappings/inbound.rhai",
                           "fixtures/happy-path.jsonl", "fixtures/happy-path.expected.json"})
    EXPECT_EQ(slurp(app / same), slurp(example / same)) << same;
  EXPECT_EQ(slurp(app / "helpers/normalize.rhai"), slurp(example / "helpers/normalize_email.rhai"));
  EXPECT_EQ(slurp(app / "tesmar.toml"), "app_id = \"my-app\"" + slurp(example / "tesmar.toml").substr(16));
  EXPECT_EQ(slurp(app / "prompts/README.md"),
            "# Prompts\n\nAdd system or task prompts here when a mapper or effect needs structured LLM input.\n"
            "Keep prompts deterministic and version them alongside fixtures.\n");
  EXPECT_EQ(slurp(app / "schemas/README.md"),
            "# Schemas\n\nPut JSON schemas here when model resources need structured output contracts.\n"
            "Reference them from `tesmar.toml` under `[resources.model]`.\n");
  const std::string skill = slurp(app / ".agents/skills/tesmar-expert/SKILL.md");
  EXPECT_EQ(skill, slurp(app / ".claude/skills/tesmar-expert/SKILL.md"));
  EXPECT_EQ(skill, tesmar::cli::scaffold::skill_text());
  EXPECT_TRUE(skill.starts_with("---\nname: tesmar-expert\n"));
}

TEST_F(Scaffold, CreatedAppLoadsAndReplaysItsFixture) {
  ASSERT_EQ(scaffold({"  Booking  "}).status, 0);
  const fs::path app = dir_ / "work" / "  Booking  ";
  EXPECT_TRUE(slurp(app / "tesmar.toml").starts_with("app_id = \"Booking\"\n"));
  const auto replay = run_in({"replay", "fixtures/happy-path.jsonl"}, app);
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_TRUE(replay.out.starts_with("Replayed fixtures/happy-path.jsonl into default: 1 observations, 1 atoms."))
      << replay.out;
}

TEST_F(Scaffold, AbsoluteTargetCreatesMissingParentsAndPrintsThePathAsTyped) {
  const std::string target = (dir_ / "deep" / "er" / "app").string();
  const auto run = scaffold({target});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, target + "\n");
  EXPECT_TRUE(fs::is_regular_file(fs::path(target) / "tesmar.toml"));
}

TEST_F(Scaffold, RefusalsNameTheirCauseAndWriteNothing) {
  fs::create_directories(dir_ / "work" / "empty-dir");
  std::ofstream(dir_ / "work" / "plain-file") << "keep";
  fs::create_symlink(dir_ / "nowhere", dir_ / "work" / "dangling");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"empty-dir"}, "scaffold target already exists: ./empty-dir\n"},
      {{"plain-file"}, "scaffold target already exists: ./plain-file\n"},
      {{"dangling"}, "scaffold target already exists: ./dangling\n"},
      {{"empty-dir", "--pattern", "Tree"},
       "invalid scaffold pattern 'tree': expected 'sensor', 'decision', or 'chat'\n"},
      {{"x", "--pattern", "  "}, "invalid scaffold pattern '': expected 'sensor', 'decision', or 'chat'\n"},
      {{".."}, "invalid scaffold target './..': could not derive an app name from the target path\n"},
      {{"a/.."}, "invalid scaffold target './a/..': could not derive an app name from the target path\n"},
      {{"."}, "invalid scaffold target './.': could not derive an app name from the target path\n"},
      {{"/"}, "invalid scaffold target '/': could not derive an app name from the target path\n"},
      {{"  "}, "invalid scaffold target './  ': app name must not be blank\n"},
      {{"bad\xff"}, "invalid scaffold target './bad\xff': app names must be valid UTF-8\n"},
      {{"a\"b"},
       "invalid scaffold target './a\"b': app name must not contain double quotes, backslashes, or control "
       "characters\n"},
      {{"x", "--agents", "intake,intake"},
       "invalid scaffold agents 'intake,intake': duplicate agent namespace 'intake'\n"},
      {{"x", "--agents", "intake,"},
       "invalid scaffold agents 'intake,': agent names must be comma-separated and non-empty\n"},
      {{"x", "--agents", "Intake,triage"},
       "invalid scaffold agents 'Intake,triage': agent namespace 'Intake' must start with a lowercase ASCII "
       "letter\n"},
      {{"x", "--agents", "in-take,triage"},
       "invalid scaffold agents 'in-take,triage': agent namespace 'in-take' may only contain lowercase ASCII "
       "letters, digits, and underscores\n"},
      {{"x", "--agents", " intake "},
       "invalid scaffold agents ' intake ': provide at least two comma-separated agent namespaces\n"},
  };
  for (const auto& c : cases) {
    const auto run = scaffold(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "work" / "empty-dir"));
  EXPECT_EQ(slurp(dir_ / "work" / "plain-file"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "work" / "x"));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

struct PatternCase {
  std::string pattern;
  std::string starter;  // the name of the starter's fixtures in the source tree
  std::string fixture;
  std::string expectation;
  std::string replayed;
};

TEST_F(Scaffold, PatternStartersMatchTheirFixturesAndReplay) {
  const fs::path source(TESMAR_SOURCE_DIR);
  const PatternCase cases[] = {
      {"Fallible-Sensor", "sensor",
       "{\"kind\":\"sensor.reading\",\"payload\":{\"item_id\":\"item-1\",\"value\":\"hello\"}}\n"
       "{\"kind\":\"sensor.confirmation\",\"payload\":{\"item_id\":\"item-1\"}}\n",
       "{\n  \"facts\": [\n    {\n      \"relation\": \"sensor.value_confirmed\",\n      \"value\": [\n"
       "        \"item-1\"\n      ]\n    },\n    {\n      \"relation\": \"decision.accepted.sensor.value\",\n"
       "      \"value\": [\n        \"item-1\",\n        \"hello\"\n      ]\n    },\n    {\n"
       "      \"relation\": \"sensor.value\",\n      \"value\": [\n        \"item-1\",\n        \"hello\"\n"
       "      ]\n    }\n  ]\n}\n",
       "2 observations, 2 atoms."},
      {" LLM-Decision ", "decision",
       "{\"kind\":\"policy.snapshot\",\"payload\":{\"max_amount\":1000}}\n"
       "{\"kind\":\"llm.decision_result\",\"payload\":{\"request_id\":\"req-1\",\"action\":\"send\",\"amount\":500}}\n",
       "{\n  \"facts\": [\n    {\n      \"relation\": \"policy.auto_authorize_max_amount\",\n      \"value\": [\n"
       "        1000\n      ]\n    },\n    {\n      \"relation\": \"decision.approved.action.perform\",\n"
       "      \"value\": [\n        \"req-1\",\n        \"send\",\n        500\n      ]\n    }\n  ]\n}\n",
       "2 observations, 2 atoms."},
      {" CHAT ", "chat",
       "{\"kind\":\"access.grant\",\"payload\":{\"actor_id\":\"user:customer-1\",\"actor_kind\":\"human\","
       "\"session_id\":\"s1\"}}\n"
       "{\"kind\":\"policy.chat_session\",\"payload\":{\"session_id\":\"s1\"}}\n"
       "{\"kind\":\"chat.user_message\",\"payload\":{\"session_id\":\"s1\",\"message_id\":\"m1\","
       "\"text\":\"Can you help me compare trucks?\"}}\n"
       "{\"kind\":\"llm.assistant_reply_result\",\"payload\":{\"system_context\":{\"session_id\":\"s1\","
       "\"message_id\":\"m1\"},\"model_output\":{\"text\":\"Yes. Tell me your budget and towing needs.\"}}}\n",
       "", "4 observations, 4 atoms."},
  };
  for (const auto& c : cases) {
    const auto run = scaffold({"demo-app", "--pattern", c.pattern});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "demo-app\n");
    const fs::path app = dir_ / "work" / "demo-app";
    EXPECT_EQ(slurp(app / "tesmar.toml"),
              slurp(source / "runtime/shell/manifest/testdata" / ("scaffold_" + c.starter + ".toml")));
    for (const char* dh : {"schema.dh", "rules.dh", "intents.dh"})
      EXPECT_EQ(slurp(app / "ontology" / dh),
                slurp(source / "tools/cli/lang/testdata/starters" / c.starter / "ontology" / dh))
          << c.starter << " " << dh;
    EXPECT_EQ(slurp(app / "mappings/inbound.rhai"),
              slurp(source / "runtime/shell/mapper/testdata" / (c.starter + "_inbound.rhai")));
    EXPECT_EQ(slurp(app / "helpers/normalize.rhai"), slurp(source / "examples/basic/helpers/normalize_email.rhai"));
    EXPECT_EQ(slurp(app / "fixtures/happy-path.jsonl"), c.fixture);
    if (!c.expectation.empty()) {
      EXPECT_EQ(slurp(app / "fixtures/happy-path.expected.json"), c.expectation);
    }
    EXPECT_EQ(slurp(app / ".agents/skills/tesmar-expert/SKILL.md"), tesmar::cli::scaffold::skill_text());
    EXPECT_EQ(slurp(app / ".claude/skills/tesmar-expert/SKILL.md"), tesmar::cli::scaffold::skill_text());

    const auto replay = run_in({"replay", "fixtures/happy-path.jsonl"}, app);
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.out.find(c.replayed), std::string::npos) << replay.out;
    fs::remove_all(app);
  }
}

TEST_F(Scaffold, ChatStarterCarriesItsPromptSchemaAndEmptyIntents) {
  ASSERT_EQ(scaffold({"chat-app", "--pattern", "chat-agent"}).status, 0);
  const fs::path app = dir_ / "work" / "chat-app";
  EXPECT_FALSE(fs::exists(app / "prompts/README.md"));
  EXPECT_EQ(slurp(app / "prompts/assistant-reply.md"),
            "# Assistant Reply\n\nReply to the user's latest message using only facts visible in the supplied\n"
            "Tesmar projection. Return JSON that matches `schemas/assistant-reply.json`.\n"
            "Do not include chat session or message identifiers in the response; Tesmar\n"
            "supplies those in the effect receipt system context.\n");
  EXPECT_EQ(slurp(app / "schemas/assistant-reply.json"),
            "{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"type\": \"object\",\n"
            "  \"required\": [\"text\"],\n  \"additionalProperties\": false,\n  \"properties\": {\n"
            "    \"text\": { \"type\": \"string\" }\n  }\n}\n");
  const std::string expectation = slurp(app / "fixtures/happy-path.expected.json");
  EXPECT_TRUE(expectation.starts_with("{\n  \"facts\": [\n    {\n      \"relation\": \"access.chat_session_visible\""));
  EXPECT_TRUE(expectation.ends_with("    }\n  ],\n  \"intents\": []\n}\n")) << expectation;
}

TEST_F(Scaffold, MultiAgentStarterChainsItsNamespaces) {
  const auto run = scaffold({"demo-app", "--agents", "intake, triage,review"});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path app = dir_ / "work" / "demo-app";
  const fs::path source(TESMAR_SOURCE_DIR);
  const fs::path starter = source / "tools/cli/lang/testdata/starters/agents";
  EXPECT_EQ(slurp(app / "tesmar.toml"), slurp(source / "runtime/shell/manifest/testdata/scaffold_multi_agent.toml"));
  EXPECT_EQ(slurp(app / "mappings/inbound.rhai"),
            slurp(source / "runtime/shell/mapper/testdata/multi_agent_inbound.rhai"));
  for (const char* dh : {"ontology/schema.dh", "ontology/intents.dh", "ontology/invariants.dh",
                         "ontology/intake/rules.dh", "ontology/triage/rules.dh", "ontology/review/rules.dh"})
    EXPECT_EQ(slurp(app / dh), slurp(starter / dh)) << dh;
  EXPECT_FALSE(fs::exists(app / "helpers"));
  const std::string fact =
      "    {\n      \"relation\": \"%.state\",\n      \"value\": [\n        \"item-1\",\n"
      "        \"triage-ready\"\n      ]\n    }";
  auto state = [&](const std::string& ns) {
    return fact.substr(0, fact.find('%')) + ns + fact.substr(fact.find('%') + 1);
  };
  EXPECT_EQ(slurp(app / "fixtures/happy-path.expected.json"),
            "{\n  \"facts\": [\n" + state("intake") + ",\n" + state("triage") + ",\n" + state("review") +
                "\n  ],\n  \"intents\": [\n    {\n      \"relation\": \"intent.log.dev.pipeline_requested\",\n"
                "      \"value\": [\n        \"item-1\",\n        \"triage-ready\",\n        \"info\"\n      ]\n"
                "    }\n  ]\n}\n");
  const std::string contradiction = slurp(app / "fixtures/contradiction-path.expected.json");
  EXPECT_TRUE(contradiction.ends_with("]\n}\n"));
  EXPECT_LT(contradiction.find("\"intake.state\""), contradiction.find("\"manual-review\""));
  EXPECT_EQ(slurp(app / "fixtures/contradiction-path.jsonl"),
            slurp(app / "fixtures/happy-path.jsonl") +
                "{\"kind\":\"scaffold.seed\",\"payload\":{\"item_id\":\"item-2\",\"detail\":\"manual-review\"}}\n");
  for (const char* fixture : {"fixtures/happy-path.jsonl", "fixtures/contradiction-path.jsonl"}) {
    const auto replay = run_in({"replay", fixture}, app);
    EXPECT_EQ(replay.status, 0) << fixture << replay.err;
  }
}

TEST_F(Scaffold, UncreatableTargetNamesThePath) {
  std::ofstream(dir_ / "work" / "file") << "keep";
  const auto below_file = scaffold({"file/app"});
  EXPECT_EQ(below_file.status, 1);
  EXPECT_EQ(below_file.err, "failed to create scaffold path ./file/app: Not a directory\n");
  EXPECT_EQ(slurp(dir_ / "work" / "file"), "keep");
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // A read-only parent: the target directory cannot be created.
  fs::create_directories(dir_ / "work" / "locked");
  fs::permissions(dir_ / "work" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const auto run = scaffold({"locked/app"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("failed to create scaffold path ./locked/app: ")) << run.err;
  fs::permissions(dir_ / "work" / "locked", fs::perms::owner_all);
}

}  // namespace
