// The inspection and resolution commands end to end: the built `tesmar` in a copy of a small
// help-desk app whose sensor relays topic candidates, whose proposer relays replies, and whose
// rules both assert and retract a ticket flag once a ticket is vetoed.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/app/app_program_test_support.hpp"
#include "test_support/child_process.hpp"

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

TEST_F(Inspection, AuditsPrintThePlanesAsTables) {
  ASSERT_EQ(run({"observe", "--jsonl", "fixtures/desk.jsonl", "--create-lineage"}).status, 0);
  EXPECT_EQ(run({"audit", "attempts", "--lineage", "default"}).out, "No attempt reports for lineage default.\n");
  ASSERT_EQ(run({"run"}).status, 0);
  const Outcome attempts = run({"audit", "attempts", "--lineage", "default"});
  EXPECT_EQ(attempts.out,
            "head | outcome   | prior_committed_head\n"
            "-----+-----------+---------------------\n"
            "4    | committed | 3                   \n"
            "3    | committed | 2                   \n"
            "2    | committed | 1                   \n"
            "1    | committed | -                   \n");
  const Outcome facts = run({"audit", "facts", "--lineage", "default", "--from", "1", "--to", "1"});
  EXPECT_NE(facts.out.find("1    | add    | desk.topic                   | {\"ticket\":\"T1\",\"topic\":\"billing\"}"),
            std::string::npos)
      << facts.out;
  EXPECT_EQ(run({"audit", "facts", "--lineage", "default", "--from", "3", "--to", "2"}).out,
            "No fact plane entries for lineage default between heads 3 and 2.\n");
  EXPECT_EQ(run({"audit", "intents", "--lineage", "default", "--from", "0", "--to", "9"}).out,
            "No intent plane entries for lineage default between heads 0 and 9.\n");
  const Outcome missing = run({"audit", "facts", "--lineage", "other", "--from", "0", "--to", "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "lineage 'other' does not exist\n");
}

TEST_F(Inspection, ContradictionResolutionChangesTheNextReplay) {
  EXPECT_TRUE(run_json({"contradiction", "list"}).as_array().empty());
  ASSERT_EQ(run({"observe", "--jsonl", "fixtures/desk.jsonl", "--create-lineage"}).status, 0);
  const Value listed = run_json({"contradiction", "list"});
  ASSERT_EQ(listed.as_array().size(), 1u);
  const std::string id = text(at(listed, 0), "contradiction_id");

  const Value preview = run_json({"contradiction", "preview", id, "--decision", "defer"});
  EXPECT_TRUE(member(preview, "note").is_null());
  const Value& observation = member(preview, "observation");
  EXPECT_EQ(text(observation, "kind"), "manual.contradiction_resolution");
  EXPECT_TRUE(text(observation, "payload").starts_with("{\"assertion_mutation_ids\":["))
      << text(observation, "payload");
  EXPECT_NE(text(observation, "payload").find("\"note\":null,"), std::string::npos);
  EXPECT_EQ(run_json({"contradiction", "list"}).as_array().size(), 1u);  // a preview appends nothing

  const Value commit = run_json({"contradiction", "resolve", id, "--decision", "accept-assertion", "--note", "keep"});
  EXPECT_EQ(text(commit, "decision"), "accept_assertion");
  EXPECT_EQ(number(member(commit, "stored_observation"), "observation_id"), 5u);
  // The app's mapper turns the resolution into an atom that stops the retraction.
  EXPECT_TRUE(run_json({"contradiction", "list"}).as_array().empty());

  const Outcome gone = run({"contradiction", "resolve", id, "--decision", "defer"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "contradiction '" + id + "' does not exist in the active lineage\n");
}

TEST_F(Inspection, ResolutionCommandsGoThroughARunningDevSession) {
  using namespace std::chrono_literals;
  ASSERT_EQ(run({"observe", "--jsonl", "fixtures/desk.jsonl", "--create-lineage"}).status, 0);
  {
    test_support::ChildProcess session(TESMAR_PROGRAM, {"dev"}, dir_);
    ASSERT_TRUE(session.wait_for_line("Shell ready. Hot-reload active.", 20s)) << session.err();
    const Value listed = run_json({"contradiction", "list"});
    ASSERT_EQ(listed.as_array().size(), 1u);
    const std::string id = text(at(listed, 0), "contradiction_id");
    EXPECT_EQ(text(run_json({"contradiction", "preview", id, "--decision", "defer"}), "lineage_id"), "default");
    const Value commit = run_json({"contradiction", "resolve", id, "--decision", "accept-assertion"});
    EXPECT_EQ(text(member(commit, "stored_observation"), "lineage_id"), "default");
    EXPECT_TRUE(run_json({"contradiction", "list"}).as_array().empty());
    EXPECT_TRUE(run_json({"reconcile", "inspect"}).as_array().empty());
    const Outcome refused = run({"reconcile", "resolve", "r#1", "failed"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("effect attempt 'r#1' is not awaiting manual reconciliation"), std::string::npos);
    session.signal(SIGKILL);
    session.wait(5s);
  }
  // The killed session left its descriptor: the command runs here and says on which lineage.
  ASSERT_TRUE(std::filesystem::exists(dir_ / ".tesmar" / "dev-shell.json"));
  const Outcome local = run({"contradiction", "list"});
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_EQ(local.out, "[]\n");
  EXPECT_EQ(local.err, "Found 0 contradiction(s) (no running dev session answered; ran locally on lineage default)\n");
}

TEST_F(Inspection, CompositionCheckJudgesTheStoredReport) {
  const Outcome fresh = run({"composition", "check"});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_TRUE(fresh.out.starts_with("Composition analysis passed: 0 failure(s), 0 warning(s). Digest: sha256:"));
  EXPECT_TRUE(fresh.out.ends_with(".\n")) << fresh.out;
  const Outcome exported = run({"export", "composition-analysis"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string report = exported.out.substr(0, exported.out.size() - 1);
  EXPECT_NE(run({"composition", "check"}).out.find(" Report: " + report + " matches current inputs (sha256:"),
            std::string::npos);
  EXPECT_EQ(run({"composition", "verify-report", report}).status, 0);

  auto stored = test_support::slurp(dir_ / report);
  stored.replace(stored.find("\"evaluator_digest\": \"sha256:") + 21, 7, "sha256:00");
  write(report, stored);
  const Outcome failed = run({"composition", "check"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find(" failed verification (sha256:"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("evaluator digest sha256:00"), std::string::npos);
  EXPECT_EQ(failed.err, "running shell rejected the command: " + failed.out);
  const Outcome verify = run({"composition", "verify-report", report});
  EXPECT_EQ(verify.status, 1);
  EXPECT_TRUE(verify.out.starts_with("Composition-analysis report " + report + " failed verification: "));
}

}  // namespace
}  // namespace tesmar::cli::app::testing
