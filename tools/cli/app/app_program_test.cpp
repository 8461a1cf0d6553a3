// Runs the built `tesmar` program on a temporary copy of the basic example app and checks the
// app commands' exit status, output streams and what they leave in the app directory.
#include "cli/app/app_program_test_support.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/store/observation_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmar::cli::app::testing;
using tesmar::test_support::slurp;

const std::vector<std::string> kObserve = {"observe", "--kind", "booking.request", "--source", "cli"};
// A payload the example's mapper takes: observe refuses one that it does not.
const std::string kBooking = R"({"request_id":"req-1","email":"a@x","slot_id":"s"})";
std::vector<std::string> observe(std::vector<std::string> more) {
  std::vector<std::string> args = kObserve;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(App, ObserveIntoDefaultOnAFreshStore) {
  const Value r = run_json(observe({"--payload", kBooking, "--json"}));
  EXPECT_EQ(text(r, "lineage_id"), "default");
  EXPECT_EQ(text(r, "observation_address"), "default#1");
  EXPECT_EQ(number(r, "observation_id"), 1u);
  EXPECT_EQ(text(r, "observation_ref"), "observe:default:1");
  EXPECT_EQ(number(r, "head"), 1u);
  EXPECT_FALSE(flag(r, "lineage_created"));
  EXPECT_FALSE(flag(r, "idempotent_replay"));
  EXPECT_TRUE(r.as_object().at("warnings").as_array().empty());
  EXPECT_TRUE(fs::exists(dir_ / ".tesmar" / "observations.sqlite3"));

  const Outcome second = run(observe({"--payload", kBooking}));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Appended observation default#2 (observe:default:2)\n");
}

TEST_F(App, ObserveCreatesALineageOnlyWhenAsked) {
  const Outcome missing = run(observe({"--payload", kBooking, "--lineage", "side"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "lineage 'side' does not exist\n");

  const Outcome created = run(observe({"--payload", kBooking, "--lineage", "side", "--create-lineage"}));
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Created lineage side\nAppended observation side#1 (observe:side:1)\n");
}

TEST_F(App, ObserveWithTheSameKeyReturnsTheFirstObservation) {
  const auto first = run_json(
      observe({"--payload", R"({"request_id":"r","email":"e","slot_id":"s"})", "--idempotency-key", "k-1", "--json"}));
  // Spacing and member order are normalised before the digest is taken.
  const auto again = run_json(observe(
      {"--payload", R"({ "slot_id": "s", "request_id": "r", "email": "e" })", "--idempotency-key", "k-1", "--json"}));
  EXPECT_EQ(text(first, "observation_ref"), "k-1");
  EXPECT_TRUE(flag(again, "idempotent_replay"));
  EXPECT_EQ(number(again, "observation_id"), number(first, "observation_id"));
  EXPECT_EQ(text(again, "observed_at"), text(first, "observed_at"));

  const Outcome conflict =
      run(observe({"--payload", R"({"request_id":"r","email":"f","slot_id":"s"})", "--idempotency-key", "k-1"}));
  EXPECT_EQ(conflict.status, 1);
  EXPECT_NE(conflict.err.find("k-1"), std::string::npos) << conflict.err;

  const Outcome blank = run(observe({"--payload", kBooking, "--idempotency-key", " "}));
  EXPECT_EQ(blank.status, 1);
}

TEST_F(App, ObserveRefusesBadRequestsBeforeAppending) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"observe", "--source", "s", "--payload", "{}"},
       "running shell rejected the command: observe requires --kind unless --jsonl is used\n"},
      {{"observe", "--kind", "k", "--payload", "{}"},
       "running shell rejected the command: observe requires --source unless --jsonl is used\n"},
      {observe({}), "running shell rejected the command: observe requires --payload, --payload-file, or --jsonl\n"},
      {observe({"--payload", "{}", "--write-metadata", "novalue"}),
       "running shell rejected the command: write metadata 'novalue' must use KEY=VALUE\n"},
      {observe({"--payload", "{}", "--write-metadata", " =x"}),
       "running shell rejected the command: write metadata key must not be blank\n"},
      {observe({"--payload", "{}", "--timestamp", "2026-01-01T00:00:00.000Z"}),
       "running shell rejected the command: observe requests cannot set system observed_at or legacy top-level "
       "timestamp; Tesmar assigns observed_at at append\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
  // Nothing was appended by any of them.
  const Value stats = run_json({"stats"});
  EXPECT_EQ(number(stats.as_object().at("observations"), "total_count"), 0u);
}

TEST_F(App, ObserveReadsThePayloadFile) {
  write("payload.json", "{\"slot_id\": \"s\", \"request_id\": \"r\", \"email\": \"e\"}");
  const Outcome ok = run(observe({"--payload-file", "payload.json"}));
  EXPECT_EQ(ok.status, 0) << ok.err;
  const Outcome missing = run(observe({"--payload-file", "absent.json"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("failed to read absent.json: ", 0), 0u) << missing.err;
}

TEST_F(App, ObserveJsonlAppendsTheFileRelativeToTheApp) {
  fs::create_directories(dir_ / "sub");
  const Value r =
      run_json({"observe", "--jsonl", "fixtures/happy-path.jsonl", "--lineage", "batch", "--create-lineage", "--json"});
  EXPECT_EQ(text(r, "lineage_id"), "batch");
  EXPECT_EQ(number(r, "from_head"), 0u);
  EXPECT_EQ(number(r, "to_head"), 1u);
  EXPECT_EQ(number(r, "appended_observation_count"), 1u);
  EXPECT_TRUE(flag(r, "lineage_created"));

  const Outcome text_form = run({"observe", "--jsonl", "fixtures/happy-path.jsonl", "--lineage", "batch"});
  EXPECT_EQ(text_form.out, "Appended 1 observations to batch (1 -> 2)\n");
}

TEST_F(App, ActivationShowAndPromote) {
  const Outcome none = run({"activation", "show"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No committed activation for default\n");

  const Value empty = run_json({"activation", "show", "--json"});
  EXPECT_TRUE(empty.as_object().at("evaluator_digest").is_null());
  EXPECT_FALSE(flag(empty, "selected_for_live"));

  const Outcome missing = run({"activation", "show", "--lineage", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "lineage 'nope' does not exist\n");

  const Outcome promoted = run({"activation", "promote", "--reason", "first"});
  EXPECT_EQ(promoted.out, "Promoted activation for default\n");
  const Value second = run_json({"activation", "promote", "--reason", "second", "--select-for-live", "--json"});
  EXPECT_EQ(text(second, "reason"), "second");
  EXPECT_TRUE(flag(second, "selected_for_live"));
  EXPECT_EQ(text(second, "evaluator_digest").rfind("sha256:", 0), 0u);

  const Outcome shown = run({"activation", "show"});
  EXPECT_EQ(shown.out, "Committed activation for default: evaluator " + text(second, "evaluator_digest") +
                           ", package " + text(second, "package_digest") + "\n");
}

TEST_F(App, PromotingAfterAnEditMovesTheActivationToTheNewBuild) {
  const Value before = run_json({"activation", "promote", "--json"});
  write("prompts/extra.md", "A prompt.\n");
  const Value after = run_json({"activation", "promote", "--json"});
  EXPECT_EQ(text(after, "evaluator_digest"), text(before, "evaluator_digest"));
  EXPECT_NE(text(after, "package_digest"), text(before, "package_digest"));
}

TEST_F(App, LineageForkForksTheActiveLineageAtItsHead) {
  run(observe({"--payload", kBooking}));
  run(observe({"--payload", kBooking}));
  const Value fork = run_json({"lineage", "fork"});
  EXPECT_EQ(text(fork, "parent_lineage_id"), "default");
  EXPECT_EQ(text(fork, "lineage_id").rfind("lineage-fork-", 0), 0u);
  EXPECT_EQ(number(fork, "fork_head_observation_id"), 2u);

  // With a lineage selected for live, that lineage is the one forked.
  run(observe({"--payload", kBooking, "--lineage", "live", "--create-lineage"}));
  run({"activation", "promote", "--lineage", "live", "--select-for-live"});
  const Value live_fork = run_json({"lineage", "fork"});
  EXPECT_EQ(text(live_fork, "parent_lineage_id"), "live");
  EXPECT_EQ(number(live_fork, "fork_head_observation_id"), 1u);

  const Value stats = run_json({"stats"});
  const auto& lineages = stats.as_object().at("lineages").as_array();
  ASSERT_EQ(lineages.size(), 4u);
  for (const auto& l : lineages) {
    if (text(l, "lineage_id") == text(fork, "lineage_id")) {
      EXPECT_EQ(number(l, "observation_count"), 2u);
    }
  }
}

TEST_F(App, StatsAndGcPruneArchivesOnlyWithRetention) {
  const auto touch = [&](const std::string& rel, std::size_t size, int age_minutes) {
    write(rel, std::string(size, 'x'));
    fs::last_write_time(dir_ / rel, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
  };
  touch(".tesmar/archive/default/a.jsonl", 10, 30);
  touch(".tesmar/archive/default/nested/b.jsonl", 20, 20);
  touch(".tesmar/archive/default/c.jsonl", 40, 10);
  touch(".tesmar/archive/gone/only.jsonl", 5, 50);
  touch(".tesmar/archive/loose.jsonl", 7, 50);  // directly in the archive: ignored

  Value stats = run_json({"stats"});
  const auto& derived = stats.as_object().at("derived");
  EXPECT_EQ(number(derived, "archive_file_count"), 4u);
  EXPECT_EQ(number(derived, "archive_bytes"), 75u);
  EXPECT_EQ(number(derived, "disposable_archive_bytes"), 0u);
  EXPECT_FALSE(flag(stats.as_object().at("retention"), "archive_gc_enabled"));
  const auto& lineages = stats.as_object().at("lineages").as_array();
  ASSERT_EQ(lineages.size(), 2u);
  EXPECT_EQ(text(lineages[1], "lineage_id"), "gone");
  EXPECT_EQ(number(lineages[1], "observation_count"), 0u);

  Value gc = run_json({"gc"});
  EXPECT_EQ(number(gc.as_object().at("archives"), "removed_file_count"), 0u);

  std::string manifest = slurp(dir_ / "tesmar.toml");
  write("tesmar.toml", manifest + "\n[retention]\narchive_after = \"30d\"\n");
  gc = run_json({"gc", "--dry-run"});
  EXPECT_TRUE(flag(gc, "dry_run"));
  EXPECT_EQ(number(gc.as_object().at("archives"), "removed_file_count"), 2u);
  EXPECT_EQ(number(gc.as_object().at("archives"), "removed_bytes"), 30u);
  EXPECT_EQ(number(gc.as_object().at("totals"), "retained_bytes"), 45u);
  EXPECT_TRUE(fs::exists(dir_ / ".tesmar/archive/default/a.jsonl"));

  gc = run_json({"gc"});
  EXPECT_FALSE(fs::exists(dir_ / ".tesmar/archive/default/a.jsonl"));
  EXPECT_FALSE(fs::exists(dir_ / ".tesmar/archive/default/nested/b.jsonl"));
  EXPECT_TRUE(fs::exists(dir_ / ".tesmar/archive/default/c.jsonl"));
  EXPECT_TRUE(fs::exists(dir_ / ".tesmar/archive/gone/only.jsonl"));
  EXPECT_TRUE(fs::exists(dir_ / ".tesmar/archive/loose.jsonl"));
}

TEST_F(App, StatsReportsHowNamespacesDependOnEachOther) {
  write("ontology/cycle.dh",
        "relation alpha.x(id: text)\nrelation beta.y(id: text)\nrelation gamma.z(id: text)\n"
        "rule alpha.x(id) :- beta.y(id).\nrule beta.y(id) :- alpha.x(id).\nrule gamma.z(id) :- alpha.x(id).\n");
  const Value stats = run_json({"stats"});
  const auto& o = stats.as_object();
  EXPECT_EQ(number(o.at("monotonicity_summary"), "monotonic_rules"), 5u);
  const auto& directions = o.at("composition").as_object().at("cross_namespace_dependency_direction").as_object();
  ASSERT_EQ(directions.size(), 4u);
  EXPECT_EQ(directions.at("alpha -> beta").as_string(), "monotonic_cycle");
  EXPECT_EQ(directions.at("beta -> alpha").as_string(), "monotonic_cycle");
  EXPECT_EQ(directions.at("gamma -> alpha").as_string(), "layered");
  EXPECT_EQ(directions.at("booking -> source").as_string(), "layered");
  const auto& agents = o.at("agent_reduct_report");
  EXPECT_EQ(number(agents, "coordination_edge_count"), 4u);
  bool found = false;
  for (const auto& surface : agents.as_object().at("surfaces").as_array()) {
    if (text(surface, "surface_label") == "booking + source") {
      found = true;
      EXPECT_TRUE(flag(surface, "shared_surface"));
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(App, ABrokenAppFailsEveryCommandWithItsLoadError) {
  write("ontology/rules.dh", "rule broken(x) :- nothing(x).\n");
  for (const auto& args : {observe({"--payload", "{}"}), std::vector<std::string>{"stats"},
                           std::vector<std::string>{"activation", "show"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind("ontology/rules.dh:1:", 0), 0u) << o.err;
  }
  // Neither observe nor stats opened the store of an app that does not load.
  EXPECT_FALSE(fs::exists(dir_ / ".tesmar" / "observations.sqlite3"));
}

TEST_F(App, ErrorLinesNeverShowTheAppsCredentialValues) {
  write("tesmar.toml", slurp(dir_ / "tesmar.toml") +
                           "\n[capabilities]\nmodels = [\"m\"]\n\n[resources.model.m]\nprovider = \"openai\"\n"
                           "model = \"x\"\ncredential_ref = \"TESMAR_APP_TEST_TOKEN\"\n");
  ::setenv("TESMAR_DISABLE_OS_CREDENTIAL_LOOKUP", "1", 1);
  ::setenv("TESMAR_APP_TEST_TOKEN", "s3cr3t-value", 1);
  const Outcome o = run({"activation", "show", "--lineage", "x-s3cr3t-value"});
  ::unsetenv("TESMAR_APP_TEST_TOKEN");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "lineage 'x-[redacted]' does not exist\n");
}

TEST_F(App, CommandsOutsideAnAppNameTheMissingManifest) {
  fs::remove(dir_ / "tesmar.toml");
  const Outcome o = run({"stats"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("tesmar.toml"), std::string::npos) << o.err;
}

// The basic app with two write policies and an access relation derived from its facts.
class PolicyApp : public App {
 protected:
  void SetUp() override {
    App::SetUp();
    write("ontology/access.dh",
          "relation access.booker(email: text)\n\nrule access.booker(email) :-\n"
          "  booking.request_received(_, email, _).\n");
    write("tesmar.toml", slurp(dir_ / "tesmar.toml") + R"(
[write_policies.intake]
append_target = "chat:{session_id}"
required_metadata = ["scopes", "team"]
direct_observations = [{ kind = "booking.request" }]
idempotency = { mode = "required", key_field = "payload.request_id" }

[write_policies.gated]
append_target = "default"
direct_observations = [{ kind = "booking.request", allow = "access.booker", args = ["actor.actor_id"] }]

[write_policies.typed]
append_target = "default"
direct_observations = [{ kind = "booking.request", allow = "access.booker", args = ["payload.count"] }]
)");
  }
};

const std::string kPayload = R"({"request_id":"req-7","email":"a@x","slot_id":"s","count":3})";

TEST_F(PolicyApp, RefusalsCarryTheWritePolicyCode) {
  struct Case {
    std::vector<std::string> extra;
    std::string err;
  };
  const std::vector<std::string> intake = {"--write-policy", "intake", "--lineage", "chat:s1", "--create-lineage"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = intake;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {{"--write-policy", "nope"}, "write policy 'nope' is not declared"},
      {with({}), "write policy 'intake' append_target references unavailable actor field 'session_id'"},
      {with({"--session-id", " "}),
       "write policy 'intake' append_target references unavailable actor field 'session_id'"},
      {{"--write-policy", "intake", "--lineage", "chat:s2", "--create-lineage", "--session-id", "s1"},
       "write policy 'intake' targets lineage 'chat:s1' but append requested 'chat:s2'"},
      {with({"--session-id", "s1", "--write-metadata", "scopes=x"}),
       "write policy 'intake' requires metadata 'scopes'"},
      {with({"--session-id", "s1", "--scope", "a"}), "write policy 'intake' requires metadata 'team'"},
      {with({"--session-id", "s1", "--scope", "a", "--write-metadata", "team=ops", "--idempotency-key", "other"}),
       "write policy 'intake' idempotency key does not match key_field"},
      {{"--write-policy", "gated", "--actor", "a@x"}, "write policy 'gated' denied observation kind 'booking.request'"},
      {{"--write-policy", "gated"},
       "write policy 'gated' observation 'booking.request' binding 'actor.actor_id' references unavailable actor field "
       "'actor_id'"},
      {{"--write-policy", "typed"},
       "write policy 'typed' access relation 'access.booker' arg 0 from binding 'payload.count' has the wrong scalar "
       "type"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = observe({"--payload", kPayload});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << c.err;
    EXPECT_EQ(o.err, "write_policy.denied: " + c.err + "\n");
  }
  const Value stats = run_json({"stats"});
  EXPECT_EQ(number(stats.as_object().at("observations"), "total_count"), 0u);
  EXPECT_EQ(number(stats.as_object().at("observations"), "lineage_count"), 1u);
}

TEST_F(PolicyApp, AKeyFieldBecomesTheIdempotencyKey) {
  const std::vector<std::string> args =
      observe({"--payload", kPayload, "--write-policy", "intake", "--lineage", "chat:s1", "--create-lineage",
               "--session-id", "s1", "--scope", "a", "--write-metadata", "team=ops", "--json"});
  const Value first = run_json(args);
  EXPECT_TRUE(flag(first, "lineage_created"));
  EXPECT_EQ(text(first, "observation_ref"), "observe:chat:s1:1");
  const Value again = run_json(args);
  EXPECT_TRUE(flag(again, "idempotent_replay"));
  EXPECT_EQ(number(again, "observation_id"), 1u);
}

TEST_F(PolicyApp, AnAccessFactOfTheWorldviewAdmitsTheWriter) {
  run(observe({"--payload", kPayload}));
  const Outcome admitted = run(observe({"--payload", kPayload, "--write-policy", "gated", "--actor", "a@x"}));
  EXPECT_EQ(admitted.status, 0) << admitted.err;
  const Outcome other = run(observe({"--payload", kPayload, "--write-policy", "gated", "--actor", "b@x"}));
  EXPECT_EQ(other.status, 1);
}

TEST_F(App, RelayOutputMustBeCoveredByThePolicyWrites) {
  // The sensor starter: its mapper relays readings through candidate.sensor_value_reported.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "ontology");
  for (const auto& entry :
       fs::directory_iterator(fs::path(TESMAR_SOURCE_DIR) / "tools/cli/lang/testdata/starters/sensor/ontology")) {
    fs::copy(entry.path(), dir_ / "ontology" / entry.path().filename());
  }
  fs::create_directories(dir_ / "mappings");
  fs::copy(fs::path(TESMAR_SOURCE_DIR) / "runtime/shell/mapper/testdata/sensor_inbound.rhai",
           dir_ / "mappings/inbound.rhai");
  write("tesmar.toml", R"(app_id = "sensor"
app_version = "0.1.0"

[paths]
ontology = ["ontology/*.dh"]
mappings = ["mappings/*.rhai"]

[write_policies.narrow]
append_target = "default"
direct_observations = [{ kind = "sensor.reading" }]
writes = ["candidate.other.*"]

[write_policies.wide]
append_target = "default"
direct_observations = [{ kind = "sensor.reading" }]
writes = ["candidate.sensor_value_reported"]
)");
  // Nothing writes the mapper's relay relation yet, so the app does not load.
  const Outcome uncovered = run({"stats"});
  EXPECT_EQ(uncovered.status, 1);
  EXPECT_EQ(uncovered.err.rfind("agent.invalid: candidate relay observation class 'sensor.reading' with atom relation "
                                "prefixes [candidate.sensor_value_reported] derives 'candidate.sensor_value_reported' "
                                "but no attached manifest sensor or explicit sensor write policy covers",
                                0),
            0u)
      << uncovered.err;
  std::string manifest = slurp(dir_ / "tesmar.toml");
  manifest.replace(manifest.find("[write_policies.wide]\n"), 21, "[write_policies.wide]\nwriter_kind = \"sensor\"\n");
  write("tesmar.toml", manifest);
  const std::vector<std::string> reading = {
      "observe",       "--kind", "sensor.reading", "--source", "s", "--payload", R"({"item_id":"i1","value":"3"})",
      "--write-policy"};
  auto narrow = reading;
  narrow.push_back("narrow");
  const Outcome refused = run(narrow);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "write_policy.denied: write policy 'narrow' does not allow relay write surface "
            "'candidate.sensor_value_reported' for observation kind 'sensor.reading'\n");
  auto wide = reading;
  wide.push_back("wide");
  const Outcome admitted = run(wide);
  EXPECT_EQ(admitted.status, 0) << admitted.err;
  EXPECT_EQ(admitted.out, "Appended observation default#1 (observe:default:1)\n");
}

std::vector<tesmar::shell::store::RunInvocationRecord> invocations(const fs::path& app, const std::string& lineage) {
  auto s = tesmar::shell::store::ObservationStore::open_app(app);
  EXPECT_TRUE(s.has_value());
  auto list = s->list_run_invocations(lineage);
  EXPECT_TRUE(list.has_value());
  return list ? *list : std::vector<tesmar::shell::store::RunInvocationRecord>{};
}

TEST_F(App, ReplayImportsTheFixtureAndRecordsTheRun) {
  const Outcome o = run({"replay", "fixtures/happy-path.jsonl", "--lineage", "happy"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Replayed fixtures/happy-path.jsonl into happy: 1 observations, 1 atoms. Shared runtime: "
            "generic_tesmar_wasm_evaluator_interpreter with local_filesystem_sqlite_blob_and_secret_adapters\n");
  const auto runs = invocations(dir_, "happy");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].run_id.rfind("replay-", 0), 0u);
  EXPECT_EQ(runs[0].mode, "replay_fixture");
  EXPECT_EQ(runs[0].effect_mode, "shadow");
  EXPECT_EQ(runs[0].from_head, 0u);
  EXPECT_EQ(runs[0].status, "shadow_complete");
  EXPECT_EQ(runs[0].to_head, 1u);

  // An absolute path works the same; the message names the app-relative path.
  const Outcome again = run({"replay", (dir_ / "fixtures/happy-path.jsonl").string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.rfind("Replayed fixtures/happy-path.jsonl into default: 1 observations", 0), 0u) << again.out;

  const Outcome missing = run({"replay", "fixtures/absent.jsonl", "--lineage", "happy"});
  EXPECT_EQ(missing.status, 1);
  const auto after = invocations(dir_, "happy");
  ASSERT_EQ(after.size(), 2u);
  const auto& failed = after[0].run_id == runs[0].run_id ? after[1] : after[0];
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error_code, std::optional<std::string>("replay_failed"));
}

TEST_F(App, RunFallsBackToShadowWithoutACommittedActivation) {
  run({"replay", "fixtures/happy-path.jsonl"});
  const Outcome o = run({"run"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "Running in shadow mode: no effects were executed because this package is not the committed activation "
            "for lineage 'default'. Promote an activation or pass --require-effect-authority to fail instead.\n");
  EXPECT_EQ(o.out.rfind("Run run-", 0), 0u);
  EXPECT_NE(o.out.find(" shadow_complete for default (1 -> 1, 0 effect attempt(s), 0 observation(s) appended)\n"),
            std::string::npos)
      << o.out;

  const Value shadow = run_json({"run", "--shadow", "--json"});
  EXPECT_EQ(text(shadow, "status"), "shadow_complete");
  const auto& authority = shadow.as_object().at("effect_authority");
  EXPECT_EQ(text(authority, "requested_mode"), "shadow");
  EXPECT_TRUE(authority.as_object().at("reason").is_null());
  EXPECT_TRUE(shadow.as_object().at("warnings").as_array().empty());
  EXPECT_EQ(number(shadow.as_object().at("worldview"), "committed_head"), 1u);
  EXPECT_EQ(text(shadow, "world_digest").rfind("sha256:", 0), 0u);
}

TEST_F(App, RunRequiringAuthorityFailsUntilTheBuildIsPromoted) {
  const Outcome refused = run({"run", "--require-effect-authority"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "authority.no_committed_activation: effect authority is required for lineage 'default' in " +
                             fs::canonical(dir_).string() + "\n");
  auto runs = invocations(dir_, "default");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "failed");
  EXPECT_EQ(runs[0].error_code, std::optional<std::string>("authority.no_committed_activation"));

  run({"activation", "promote"});
  const Value held = run_json({"run", "--require-effect-authority", "--json"});
  EXPECT_EQ(text(held, "status"), "quiescent");
  EXPECT_EQ(text(held.as_object().at("effect_authority"), "resolved_mode"), "require_committed_activation");

  // An edit of the rules makes the activation name another build.
  write("ontology/extra.dh", "relation booking.seen(request_id: text)\n");
  const Value mismatch = run_json({"run", "--json"});
  EXPECT_EQ(text(mismatch, "status"), "shadow_complete");
  EXPECT_EQ(text(mismatch.as_object().at("effect_authority"), "reason"), "authority.activation_mismatch");
}

TEST_F(App, RunUnderAuthorityIsBlockedByAnInvariantViolation) {
  run(observe({"--payload", R"({"request_id":"req-1","email":"a@x","slot_id":"s"})"}));
  run(observe({"--payload", R"({"request_id":"req-1","email":"b@x","slot_id":"s"})"}));
  run({"activation", "promote"});
  const Value r = run_json({"run", "--json"});
  EXPECT_EQ(text(r, "status"), "blocked");
  EXPECT_EQ(number(r, "to_head"), 2u);

  // One attempt report per observation: the first committed, the second rejected by the
  // invariant; a second run with nothing new records nothing more.
  run({"run"});
  const Value stats = run_json({"stats"});
  const auto& lineage = stats.as_object().at("lineages").as_array().at(0);
  EXPECT_EQ(number(lineage, "attempt_report_count"), 2u);
  EXPECT_EQ(number(lineage, "committed_attempt_report_count"), 1u);
  EXPECT_EQ(number(lineage, "rejected_attempt_report_count"), 1u);
  EXPECT_EQ(number(stats.as_object().at("derived"), "attempt_report_count"), 2u);
}

TEST_F(App, RunNeverCreatesItsLineage) {
  const Outcome o = run({"run", "--lineage", "nope"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "lineage 'nope' does not exist\n");
  EXPECT_TRUE(invocations(dir_, "default").empty());
  auto s = tesmar::shell::store::ObservationStore::open_app(dir_);
  ASSERT_TRUE(s.has_value());
  auto nope = s->lineage_optional("nope");
  ASSERT_TRUE(nope.has_value());
  EXPECT_FALSE(nope->has_value());
}

}  // namespace
