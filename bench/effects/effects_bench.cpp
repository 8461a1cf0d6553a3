// effects_bench N
// 1. One lifecycle round of N `log.dev` intents, then of N `blob.put` intents, each on a fresh
//    store: every effect is admitted, started and completed in its own three transactions. The
//    peer is a bare SQLite loop that writes the same ledger rows in the same three transactions
//    per effect (and, for blobs, the blob and its observation). Prints effects per second and the
//    ratio ledger / bare.
// 2. A `run` of N `log.dev` effects through the command layer on a generated app, then the cost
//    of one round of a run with nothing left to do: an authoritative run against a shadow run of
//    the same lineage (both replay; only the first runs a round).
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/app/activation.hpp"
#include "cli/app/observe.hpp"
#include "cli/app/run.hpp"
#include "shell/effects/builtin_effect_runner.hpp"
#include "shell/effects/intent_lifecycle.hpp"
#include "shell/store/observation_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tesmar::core::canonical::CanonicalValue;
namespace effects = tesmar::shell::effects;
namespace store = tesmar::shell::store;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "effects_bench: %s\n", why.c_str());
  std::exit(1);
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tesmar-effects-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<tesmar::shell::evaluator::MaterializedFact> intents(int n, bool blob) {
  std::vector<tesmar::shell::evaluator::MaterializedFact> out;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    CanonicalValue::Object v;
    if (blob) {
      v.emplace("body", CanonicalValue("receipt of order " + id));
      v.emplace("kind", CanonicalValue(std::string("order.receipt_stored")));
      v.emplace("reference", CanonicalValue("order-" + id));
    } else {
      v.emplace("message", CanonicalValue("order " + id + " placed"));
    }
    out.push_back({"fact-" + id, blob ? "intent.blob.put.receipt" : "intent.log.dev.order", CanonicalValue(v)});
  }
  return out;
}

double ledger_round(int n, bool blob) {
  const fs::path dir = scratch(blob ? "ledger-blob" : "ledger-log");
  auto s = store::ObservationStore::open(dir / "observations.sqlite3");
  if (!s) die(store::message(s.error()));
  tesmar::shell::manifest::TesmarCapabilityConfig capabilities;
  capabilities.dev_log = true;
  capabilities.blob_store = true;
  effects::BuiltinEffectSettings settings;
  settings.dev_log_sink = [](std::string) {};
  const effects::BuiltinEffectRunner runner(tesmar::shell::redaction::ResolvedCredentials(), std::move(settings));
  effects::IntentLifecycleOptions options;
  options.ready_attempt_limit = static_cast<std::size_t>(n);
  const auto facts = intents(n, blob);
  const auto start = Clock::now();
  auto round =
      effects::advance_intent_lifecycle(*s, "default", "sha256:bench", facts, capabilities, {}, runner, options);
  const double t = seconds_since(start);
  if (!round) die(effects::message(round.error()));
  if (round->attempted_effects != static_cast<std::uint64_t>(n)) die("not every effect ran");
  return t;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) die(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const char* sql) { check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql); }
  ~Statement() { sqlite3_finalize(st); }
  Statement& text(int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(st, i, v);
    return *this;
  }
  void run(sqlite3* db) {
    check(sqlite3_step(st), db, "step");
    sqlite3_reset(st);
  }
};

// The rows of one effect request and its attempt, admitted, started and completed in three
// transactions, as the ledger writes them; no planning, digests or decoding.
double bare_round(int n, bool blob) {
  const fs::path dir = scratch(blob ? "bare-blob" : "bare-log");
  const fs::path path = dir / "observations.sqlite3";
  {
    auto s = store::ObservationStore::open(path);
    if (!s) die(store::message(s.error()));
    if (auto l = s->ensure_lineage("default"); !l) die(store::message(l.error()));
  }
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db,
        "pragma");
  const std::string policy = tesmar::shell::capabilities::ResolvedEffectRetryPolicy().canonical_json();
  const std::string policy_digest = tesmar::shell::capabilities::ResolvedEffectRetryPolicy().policy_digest;
  Statement request(
      db,
      "INSERT INTO effect_requests (request_id, lineage_id, evaluator_digest, observation_head, "
      "intent_fact_id, intent_relation, admission_identity, payload_digest, intent_value_json, capability, "
      "retry_policy_id, retry_policy_digest, retry_policy_json, first_attempt_admitted_at_ms, "
      "retry_decision, status, admitted_at, updated_at) VALUES (?1, 'default', 'sha256:bench', 0, ?2, "
      "'intent.bench', ?3, ?4, ?5, 'log.dev', 'p', ?6, ?7, 1, 'initial_admission', 'admitted', 'unix:1', "
      "'unix:1')");
  Statement attempt(
      db,
      "INSERT INTO effect_attempts (request_id, attempt_no, state, admitted_at, ready_at_ms, "
      "request_digest, retry_class, retry_policy_id, retry_policy_digest, retry_policy_json, "
      "first_attempt_admitted_at_ms, retry_decision, normalized_request_json, "
      "appended_observation_ids_json) VALUES (?1, 1, 'admitted', 'unix:1', 1, ?2, 'safe_auto_retry', 'p', "
      "?3, ?4, 1, 'initial_admission', ?5, '[]')");
  Statement start(db,
                  "UPDATE effect_attempts SET state = 'started', started_at = 'unix:1' WHERE request_id = ?1 AND "
                  "attempt_no = 1 AND state = 'admitted'");
  Statement started(db, "UPDATE effect_requests SET status = 'started', updated_at = 'unix:1' WHERE request_id = ?1");
  Statement done(db,
                 "UPDATE effect_attempts SET state = 'succeeded', terminal_at = 'unix:1', terminal_kind = "
                 "'succeeded', receipt_json = ?2, appended_observation_ids_json = ?3, retry_decision = 'succeeded' "
                 "WHERE request_id = ?1 AND attempt_no = 1 AND state = 'started'");
  Statement finished(db,
                     "UPDATE effect_requests SET status = 'succeeded', updated_at = 'unix:1', retry_decision = "
                     "'succeeded' WHERE request_id = ?1");
  Statement blob_row(db,
                     "INSERT OR IGNORE INTO blob_refs (blob_digest, content, byte_len, created_at) VALUES (?1, ?2, "
                     "?3, 'unix:1')");
  Statement observation(db,
                        "INSERT INTO observations (lineage_id, observation_id, kind, payload_text, "
                        "observation_ref, observed_at, source, imported_at) VALUES ('default', ?1, "
                        "'order.receipt_stored', ?2, ?3, '2026-01-01T00:00:00.000Z', 'capability:blob.put', "
                        "'2026-01-01T00:00:00.000Z')");
  Statement head(db, "UPDATE lineages SET head_observation_id = ?1 WHERE lineage_id = 'default'");
  auto tx = [&](const auto& body) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    body();
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  };
  const auto begin = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string id = "sha256:request-" + std::to_string(i);
    const std::string value = "{\"message\":\"order " + std::to_string(i) + " placed\"}";
    tx([&] {
      request.text(1, id).text(2, "fact-" + std::to_string(i)).text(3, id).text(4, id).text(5, value);
      request.text(6, policy_digest).text(7, policy).run(db);
      attempt.text(1, id).text(2, id).text(3, policy_digest).text(4, policy).text(5, value).run(db);
    });
    tx([&] {
      start.text(1, id).run(db);
      started.text(1, id).run(db);
    });
    tx([&] {
      std::string ids = "[]";
      if (blob) {
        const std::string body = "receipt of order " + std::to_string(i);
        blob_row.text(1, "sha256:blob-" + std::to_string(i)).text(2, body).integer(3, 20).run(db);
        observation.integer(1, i + 1).text(2, value).text(3, "blob.put:" + id).run(db);
        head.integer(1, i + 1).run(db);
        ids = "[" + std::to_string(i + 1) + "]";
      }
      done.text(1, id).text(2, value).text(3, ids).run(db);
      finished.text(1, id).run(db);
    });
  }
  const double t = seconds_since(begin);
  sqlite3_close(db);
  return t;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An app whose one batch observation places `n` orders, each asking for one log line (one
// observation, so the run's replays stay small beside its effects).
fs::path generated_app(int n) {
  const fs::path app = scratch("app");
  write(app / "tesmar.toml",
        "app_id = \"bench\"\napp_version = \"0.1.0\"\n\n[paths]\nontology = [\"ontology/*.dh\"]\n"
        "mappings = [\"mappings/*.rhai\"]\n\n[capabilities]\ndev_log = true\n");
  write(app / "ontology" / "rules.dh",
        "atom relation source.order(atom_id: text, order_id: text)\nrelation order.placed(order_id: text)\n"
        "relation intent.log.dev.order_logged(message: text)\n"
        "rule order.placed(o) :- source.order(_, o).\nrule intent.log.dev.order_logged(o) :- order.placed(o).\n");
  write(app / "mappings" / "orders.rhai",
        "fn map_observation(obs) {\n  let p = parse_json(obs.payload);\n  let out = [];\n"
        "  for i in 0..p.orders {\n    let id = \"o\" + i;\n"
        "    out.push(atom(\"source.order\", #{ order_id: id }, id));\n  }\n  out\n}\n");
  write(app / "orders.jsonl", "{\"kind\":\"order.batch\",\"payload\":{\"orders\":" + std::to_string(n) + "}}\n");
  return app;
}

double timed_run(const fs::path& app, tesmar::cli::app::RunCommand command, tesmar::cli::app::RunReceipt* out) {
  const auto start = Clock::now();
  auto receipt = tesmar::cli::app::execute_run_command(app, command);
  const double t = seconds_since(start);
  if (!receipt) die(tesmar::cli::app::message(receipt.error()));
  if (out) *out = *receipt;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (n <= 0) die("usage: effects_bench N");
  // Log lines go nowhere: the bench measures the ledger, not the terminal.
  if (!std::freopen("/dev/null", "w", stderr)) die("cannot silence standard error");

  std::printf("-- one lifecycle round of %d intents: effects per second\n", n);
  std::printf("%-10s %14s %14s %10s\n", "intent", "ledger", "bare SQLite", "ratio");
  for (bool blob : {false, true}) {
    const double ledger = ledger_round(n, blob);
    const double bare = bare_round(n, blob);
    std::printf("%-10s %14.0f %14.0f %10.2f\n", blob ? "blob.put" : "log.dev", n / ledger, n / bare, bare / ledger);
  }

  const fs::path app = generated_app(n);
  tesmar::cli::app::ObserveJsonlCommand observe;
  observe.path = app / "orders.jsonl";
  if (auto ok = tesmar::cli::app::execute_observe_jsonl_command(app, observe); !ok)
    die(tesmar::cli::app::message(ok.error()));
  if (auto ok = tesmar::cli::app::execute_activation_promote_command(app, {}); !ok)
    die(tesmar::cli::app::message(ok.error()));
  std::printf("-- a run of %d log.dev effects through the command layer\n", n);
  tesmar::cli::app::RunCommand command;
  command.max_effects = static_cast<std::uint32_t>(n);
  command.max_rounds = 10;
  tesmar::cli::app::RunCommand shadow_command = command;
  shadow_command.effect_authority = tesmar::cli::app::EffectAuthorityMode::Shadow;
  const double replay = timed_run(app, shadow_command, nullptr);  // records the attempt report too
  tesmar::cli::app::RunReceipt receipt;
  const double run = timed_run(app, command, &receipt);
  std::printf("%d effects in %.3f s (the replay alone %.3f s): %.0f effects per second (status %s)\n",
              static_cast<int>(receipt.attempted_effect_count), run, replay, receipt.attempted_effect_count / run,
              std::string(tesmar::cli::app::run_status_text(receipt.status)).c_str());

  // One round with nothing to do, against the replay both runs share.
  constexpr int kRepeats = 5;
  double authoritative = 0;
  double shadow = 0;
  for (int i = 0; i < kRepeats; ++i) {
    authoritative += timed_run(app, command, nullptr);
    shadow += timed_run(app, shadow_command, nullptr);
  }
  std::printf("a run with nothing left to do: %.1f ms, its shadow twin %.1f ms: %.1f ms per round over %d requests\n",
              authoritative / kRepeats * 1000, shadow / kRepeats * 1000, (authoritative - shadow) / kRepeats * 1000, n);
  fs::remove_all(app.parent_path());
  return 0;
}
