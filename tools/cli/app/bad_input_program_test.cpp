// The built `tesmar` program against input that an outside review found harmful: a lineage named
// like the legacy root, observations that the app's mappers cannot take, a manifest planted above
// the working directory by another user, a manifest with a key or nesting deep enough to exhaust
// the TOML library's stack, and a mapper nested deep enough to exhaust the parser's. Each must end
// in one clear error line with nothing stored, never in a broken store or a crash.
#include "cli/app/app_program_test_support.hpp"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rhai/parser/native_stack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmar::cli::app::testing;
using tesmar::test_support::slurp;

const std::string kBooking = R"({"request_id":"req-1","email":"a@x","slot_id":"s"})";
std::vector<std::string> observe(const std::string& payload, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"observe", "--kind", "booking.request", "--source", "cli", "--payload", payload};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::uint64_t observation_count(const Value& stats) {
  return number(stats.as_object().at("observations"), "total_count");
}
std::size_t lineage_count(const Value& stats) { return stats.as_object().at("lineages").as_array().size(); }

bool starts_ends(const std::string& text, const std::string& head, const std::string& tail) {
  return text.starts_with(head) && text.ends_with(tail);
}

// ---- a lineage named like the legacy root ------------------------------------------------------

TEST_F(App, ALineageNamedLikeTheLegacyRootIsNeverCreated) {
  const std::string refusal =
      "lineage name 'main' is reserved for the root lineage of older stores; choose another name\n";
  for (const auto& args : {observe(kBooking, {"--lineage", "main", "--create-lineage"}),
                           std::vector<std::string>{"replay", "fixtures/happy-path.jsonl", "--lineage", "main"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.err, refusal) << args[0];
  }
  // The store still opens, for every command.
  const Outcome show = run({"activation", "show"});
  EXPECT_EQ(show.status, 0) << show.err;
  const Value stats = run_json({"stats"});
  EXPECT_EQ(lineage_count(stats), 1u);
  EXPECT_EQ(observation_count(stats), 0u);
  EXPECT_EQ(run(observe(kBooking, {"--lineage", "mainline", "--create-lineage"})).status, 0);
}

// ---- observations the mappers cannot take ------------------------------------------------------

TEST_F(App, ObserveRefusesAnObservationTheMapperCannotTake) {
  write("tesmar.toml", slurp(dir_ / "tesmar.toml") + "\n[mapper_budgets.inbound]\npayload_limit = 200\n");
  struct Case {
    std::string payload;
    std::string error;  // the mapper's error, as the message ends it
  };
  const Case cases[] = {
      {"not json", "JSON parsing failed: "},
      {R"({"request_id":"req-1","slot_id":"s"})", "emitted wrong type for source.booking_request.email"},
      {R"({"request_id":5,"email":"a@x","slot_id":"s"})", "failed at runtime: Function not found: atom"},
      {R"({"request_id":"req-1","email":")" + std::string(300, 'x') + R"(","slot_id":"s"})", "payload is 3"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(observe(c.payload, {"--lineage", "side", "--create-lineage"}));
    EXPECT_EQ(o.status, 1) << c.payload;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(
        o.err.starts_with("running shell rejected the command: mapper 'inbound' rejected "
                          "observation 'observe:side:1': "))
        << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("; nothing was appended\n")) << o.err;
  }
  // Nothing was stored, not even the lineage; a kind that no mapper handles is stored as it is.
  Value stats = run_json({"stats"});
  EXPECT_EQ(lineage_count(stats), 1u);
  EXPECT_EQ(observation_count(stats), 0u);
  const Outcome note = run({"observe", "--kind", "note", "--source", "cli", "--payload", "not json"});
  EXPECT_EQ(note.status, 0) << note.err;
  EXPECT_EQ(run(observe(kBooking)).status, 0);
  const Outcome ran = run({"run"});
  EXPECT_EQ(ran.status, 0) << ran.err;
}

TEST_F(App, ABatchWithOneObservationTheMapperCannotTakeIsRefusedWhole) {
  write("batch.jsonl", "{\"kind\":\"booking.request\",\"payload\":" + kBooking +
                           "}\n\n{\"kind\":\"scenario.clock\",\"payload\":{\"start\":\"2026-01-01T00:00:00Z\"}}\n"
                           "{\"kind\":\"booking.request\",\"payload\":\"not json\"}\n");
  const Outcome jsonl = run({"observe", "--jsonl", "batch.jsonl", "--lineage", "batch", "--create-lineage"});
  EXPECT_EQ(jsonl.status, 1);
  EXPECT_TRUE(starts_ends(jsonl.err,
                          "running shell rejected the command: line 4 of batch.jsonl: mapper 'inbound' rejected "
                          "observation 'batch.jsonl#3': JSON parsing failed: ",
                          "; nothing was appended\n"))
      << jsonl.err;

  const Outcome replay = run({"replay", "batch.jsonl", "--lineage", "side"});
  EXPECT_EQ(replay.status, 1);
  EXPECT_TRUE(starts_ends(replay.err, "running shell rejected the command: line 4 of batch.jsonl: mapper ",
                          "; nothing was appended\n"))
      << replay.err;

  const Value stats = run_json({"stats"});
  EXPECT_EQ(observation_count(stats), 0u);
  // The lineage stays usable: a sound fixture replays into it.
  const Outcome good = run({"replay", "fixtures/happy-path.jsonl", "--lineage", "side"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(run({"replay", "fixtures/happy-path.jsonl", "--lineage", "side"}).status, 0);
}

// ---- a manifest above the working directory ----------------------------------------------------

TEST_F(App, AManifestAboveTheWorkingDirectoryIsUsedOnlyWhenItsOwnerIsTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  fs::create_directories(dir_ / "work" / "deeper");
  ASSERT_EQ(::chown((dir_ / "tesmar.toml").c_str(), 65534, 65534), 0);
  const std::string app = fs::canonical(dir_).string();
  const Outcome refused = run({"stats"}, dir_ / "work" / "deeper");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(starts_ends(refused.err,
                          "refusing " + app + "/tesmar.toml found above the start directory: it is owned by ",
                          "(uid 65534), not by the current user or root; start the command in " + app + " to use it\n"))
      << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / ".tesmar"));
  // From its own folder the app is used, whoever owns it.
  EXPECT_EQ(run({"stats"}).status, 0);

  ASSERT_EQ(::chown((dir_ / "tesmar.toml").c_str(), 0, 0), 0);
  const Outcome trusted = run({"stats"}, dir_ / "work" / "deeper");
  EXPECT_EQ(trusted.status, 0) << trusted.err;
}

// ---- manifests and mappers deeper than a stack -------------------------------------------------

TEST_F(App, AManifestKeyOrNestingTooDeepIsRefusedWithItsLine) {
  const std::string manifest = slurp(dir_ / "tesmar.toml");
  std::string key = "[x";
  for (int i = 0; i < 50'000; ++i) key += ".a";
  const std::string arrays(100'000, '[');
  struct Case {
    std::string tail;
    std::string err;
  };
  const Case cases[] = {
      {key + "]\n",
       "failed to parse tesmar.toml: dotted key or table header has more than 32 parts at line 15 column 2\n"},
      {"x = " + arrays + "\n",
       "failed to parse tesmar.toml: tables, arrays and inline tables nest more than 64 levels deep at line 15 "
       "column 68\n"},
  };
  for (const auto& c : cases) {
    write("tesmar.toml", manifest + "\n" + c.tail);
    const Outcome o = run({"stats"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
}

// A mapper may raise its expression depth; on the smallest stack a script is given, nesting past
// what the stack holds is a compile error of the mapper, not a crash of the program.
TEST_F(App, AMapperNestedPastTheStackIsRefusedOnTheSmallestStack) {
  write("tesmar.toml", slurp(dir_ / "tesmar.toml") + "\n[mapper_budgets.inbound]\nmax_expr_depth = 100000\n");
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "|| ";
  write("mappings/inbound.rhai", "fn map_observation(obs) {\n  let f = " + deep + "1;\n  []\n}\n");
  const std::string limit = std::to_string(tesmar::rhai::kMinScriptStack / 1024);
  const Outcome o = tesmar::test_support::run_program(
      "/bin/sh", {"-c", "ulimit -s " + limit + " && exec \"$0\" \"$@\"", TESMAR_PROGRAM, "stats"}, dir_);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.starts_with("failed to compile mapper 'mappings/inbound.rhai': Expression in function body "
                        "exceeds maximum complexity (line 2, position "))
      << o.err;
}

}  // namespace
