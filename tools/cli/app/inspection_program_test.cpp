// The inspection and resolution commands end to end: the built `tesmar` in a copy of a small
// help-desk app whose sensor relays topic candidates, whose proposer relays replies, and whose
// rules both assert and retract a ticket flag once a ticket is vetoed.
#include <gtest/gtest.h>

#include "cli/app/app_program_test_support.hpp"

namespace tesmar::cli::app::testing {
namespace {

using Inspection = App;

const Value& member(const Value& v, const char* key) { return v.as_object().at(key); }
const Value& at(const Value& v, std::size_t i) { return v.as_array().at(i); }

TEST_F(Inspection, AgentListAndInspectPrintTheirReports) {
  const Outcome list = run({"agent", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with("Agents for relay 0.2.0 (package sha256:")) << list.out;
  EXPECT_NE(list.out.find("  reads: desk (sha256:"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("- writer (sha256:"), std::string::npos);
  EXPECT_NE(list.out.find("  reads: none\n  writes: none\n  contributes_to: none\n  interfaces: none\n  enforcement: "
                          "no projection declared; no direct append policy declared; candidate.* sensors and "
                          "proposal.* proposers are manifest-validated\n"),
            std::string::npos)
      << list.out;

  const Value report = run_json({"agent", "inspect", "writer", "--json"});
  const Value& agent = member(report, "agent");
  EXPECT_TRUE(member(agent, "reads_projection").is_null());
  EXPECT_TRUE(member(agent, "reads_projection_digest").is_null());
  EXPECT_TRUE(member(report, "sensors").as_array().empty());
  const Value& proposer = at(member(report, "proposers"), 0);
  EXPECT_EQ(text(proposer, "tool_type"), "proposer");
  EXPECT_EQ(text(proposer, "reads_projection"), "audit");
  EXPECT_EQ(text(member(proposer, "enforcement"), "relay_namespace"), "writes must stay under proposal.*");

  const Outcome inspect = run({"agent", "inspect", "writer"});
  EXPECT_NE(inspect.out.find("Proposers\n- reply_proposer trigger manual reads audit (sha256:"), std::string::npos)
      << inspect.out;
  EXPECT_EQ(inspect.out.find("Sensors"), std::string::npos);
}

TEST_F(Inspection, UndeclaredNamesAreCodedErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"projection", "inspect", "nope"}, "projection.invalid: projection 'nope' is not declared\n"},
      {{"agent", "inspect", "nobody"}, "agent.invalid: agent 'nobody' is not declared\n"},
      {{"agent", "interface", "list", "--agent", "nobody"}, "agent.invalid: agent 'nobody' is not declared\n"},
      {{"agent", "interface", "inspect", "triage", "mail"},
       "agent.invalid: agent 'triage' interface 'mail' is not declared\n"},
      {{"agent", "trace", "--sensor", "reply_proposer"}, "agent.invalid: sensor 'reply_proposer' is not declared\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_EQ(o.err, c.err);
  }
}

TEST_F(Inspection, DeclarationDigestsFollowOnlyTheirOwnDeclaration) {
  const Value before = run_json({"agent", "list", "--json"});
  const Value interfaces = run_json({"agent", "interface", "list", "--agent", "writer", "--json"});
  EXPECT_TRUE(member(interfaces, "interfaces").as_array().empty());
  auto manifest = test_support::slurp(dir_ / "tesmar.toml");
  const std::string old_line = "contributes_to = [\"desk.topic\"]\nsensors";
  manifest.replace(manifest.find(old_line), old_line.size(),
                   "contributes_to = [\"desk.topic\", \"desk.reply\"]\nsensors");
  write("tesmar.toml", manifest);
  const Value after = run_json({"agent", "list", "--json"});
  const auto digest = [](const Value& report, std::size_t i) {
    return text(at(member(report, "agents"), i), "agent_digest");
  };
  EXPECT_NE(digest(before, 0), digest(after, 0));
  EXPECT_EQ(digest(before, 1), digest(after, 1));
}

TEST_F(Inspection, InterfaceReportStatesItsBoundaries) {
  const Value report = run_json({"agent", "interface", "inspect", "triage", "chat", "--json"});
  const Value& chat = at(member(report, "interfaces"), 0);
  const Value& timeline = member(chat, "session_timeline");
  EXPECT_TRUE(member(timeline, "projection").is_null());
  EXPECT_EQ(text(timeline, "effective_projection"), "desk");
  EXPECT_EQ(text(timeline, "projection_digest"), text(chat, "projection_digest"));
  EXPECT_EQ(text(member(member(chat, "session_authentication"), "enforcement"), "authentication_boundary"),
            "requires session authentication evidence relation 'desk.topic' over session.session_id, actor.actor_id");
  EXPECT_TRUE(member(chat, "streaming").is_null());
  const Outcome o = run({"agent", "interface", "list"});
  EXPECT_NE(o.out.find("- triage.chat [chat]\n  lineage: shared via default\n  input: desk.ticket -> output: "
                       "desk.reply\n  projection: desk (sha256:"),
            std::string::npos)
      << o.out;
}

TEST_F(Inspection, AgentTraceClassifiesEveryRelayedFact) {
  const Outcome fixture = run({"agent", "trace", "--fixture", "fixtures/desk.jsonl"});
  ASSERT_EQ(fixture.status, 0) << fixture.err;
  EXPECT_TRUE(
      fixture.out.starts_with("Agent traces for relay 0.2.0 (fixture fixtures/desk.jsonl)\nSummary: 3 entries, "
                              "1 accepted, 0 rejected_or_pending, 0 admitted, 1 ratified_no_intent, 1 "
                              "unratified\n- sensor triage.topic_sensor -> accepted [desk]\n"))
      << fixture.out;
  EXPECT_NE(fixture.out.find("  observations: obs-1, obs-2\n  actors: agent, customer\n"), std::string::npos);
  // The store is not touched by a fixture trace.
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tesmar" / "observations.sqlite3"));

  ASSERT_EQ(run({"observe", "--jsonl", "fixtures/desk.jsonl", "--create-lineage"}).status, 0);
  const Value lineage = run_json({"agent", "trace", "--proposer", "reply_proposer", "--actor-kind", "agent", "--json"});
  EXPECT_EQ(text(lineage, "lineage_id"), "default");
  EXPECT_FALSE(lineage.as_object().contains("fixture"));
  EXPECT_EQ(number(member(lineage, "summary"), "entry_count"), 1u);
  const Value& entry = at(member(lineage, "entries"), 0);
  EXPECT_EQ(text(entry, "status"), "ratified_no_intent");
  EXPECT_EQ(text(at(member(entry, "source_observations"), 1), "observation_kind"), "desk.draft");
  const Outcome none = run({"agent", "trace", "--relay-namespace", "candidate.other"});
  EXPECT_NE(none.out.find("Summary: 0 entries,"), std::string::npos);
  EXPECT_TRUE(none.out.ends_with("\nNo matching relay traces.\n")) << none.out;
}

}  // namespace
}  // namespace tesmar::cli::app::testing
