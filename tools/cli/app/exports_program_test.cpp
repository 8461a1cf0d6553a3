// The export commands through the built program on a copy of the basic example: the evaluation
// package and the runtime package digest that run and replay record, packaged WebAssembly
// helpers, sources changed after the load, and the facts and observations exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/digest/encoding.hpp"
#include "core/json/reader.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesmar::core::json::Value;
using tesmar::test_support::slurp;
using Outcome = tesmar::test_support::ProgramOutcome;

class Exports : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, dir_, fs::copy_options::recursive); }

  Outcome run(const std::vector<std::string>& args) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, dir_);
  }

  Value read_json(const std::string& relative) {
    auto parsed = tesmar::core::json::parse(slurp(dir_ / relative));
    EXPECT_TRUE(parsed.has_value()) << relative;
    return parsed ? *parsed : Value();
  }

  tesmar::test_support::TempDir root_{"tesmar-exports-test"};
  fs::path dir_ = root_ / "app";
};

const std::string kPackage = "generated/tesmar-v1/basic.evaluation-package.json";

TEST_F(Exports, PackageDigestIsTheRuntimePackageDigestOfRunAndReplay) {
  const Outcome exported = run({"export", "evaluation-package"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, kPackage + "\n");
  const Value package = read_json(kPackage);
  const std::string digest = package.as_object().at("package_digest").as_string();

  const Outcome replayed = run({"replay", "fixtures/happy-path.jsonl"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  const Outcome ran = run({"run", "--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  auto receipt = tesmar::core::json::parse(ran.out);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->as_object().at("effect_authority").as_object().at("package_digest").as_string(), digest);

  auto store = tesmar::shell::store::ObservationStore::open_app(dir_);
  ASSERT_TRUE(store);
  auto runs = store->list_run_invocations("default");
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  for (const auto& r : *runs) EXPECT_EQ(r.package_digest, digest) << r.mode;

  // Exporting again from the unchanged app gives the same content; only the time may differ.
  ASSERT_EQ(run({"export", "evaluation-package"}).status, 0);
  Value again = read_json(kPackage);
  Value first = package;
  again.as_object().erase("generated_at");
  first.as_object().erase("generated_at");
  EXPECT_EQ(again, first);
}

TEST_F(Exports, AWebAssemblyHelperIsPackagedAsBase64OfItsBytes) {
  const fs::path wasm = fs::path(TESMAR_HELPER_WASM_DIR) / "echo.wasm";
  if (!fs::exists(wasm)) GTEST_SKIP() << "wat2wasm did not build the helper modules";
  fs::copy_file(wasm, dir_ / "helpers/echo.wasm");
  std::string manifest = slurp(dir_ / "tesmar.toml");
  manifest.replace(manifest.find("helpers = [\"helpers/*.rhai\"]"), 28,
                   "helpers = [\"helpers/*.rhai\", \"helpers/*.wasm\"]");
  tesmar::test_support::write_file(dir_ / "tesmar.toml", manifest);

  const Outcome exported = run({"export", "evaluation-package"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const Value package = read_json(kPackage);
  bool found = false;
  for (const auto& h : package.as_object().at("helper_files").as_array()) {
    const auto& file = h.as_object();
    if (file.at("path").as_string() != "helpers/echo.wasm") {
      EXPECT_EQ(file.at("encoding").as_string(), "utf8");
      continue;
    }
    found = true;
    EXPECT_EQ(file.at("encoding").as_string(), "base64");
    EXPECT_EQ(tesmar::core::digest::base64_decode(file.at("contents").as_string()), slurp(wasm));
  }
  EXPECT_TRUE(found);
}

TEST_F(Exports, MissingLineagesAreErrorsThatCreateNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"export", "facts", "--lineage", "../../escape"},
                                                                {"export", "observations", "--lineage", "nope"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << args[1];
    EXPECT_NE(o.err.find("does not exist"), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "generated"));
  auto store = tesmar::shell::store::ObservationStore::open_app(dir_);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->lineage("nope"));
}

TEST_F(Exports, FactsAndObservationsOfAReplayedFixture) {
  ASSERT_EQ(run({"replay", "fixtures/happy-path.jsonl"}).status, 0);
  const Outcome facts = run({"export", "facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  EXPECT_EQ(facts.out, "generated/tesmar-v1/basic.default.fact-export.json\n");
  const Value doc = read_json("generated/tesmar-v1/basic.default.fact-export.json");
  const auto& o = doc.as_object();
  EXPECT_EQ(o.at("version").as_string(), "tesmar_fact_export_v1");
  const auto& replay = o.at("replay").as_object();
  EXPECT_TRUE(replay.at("self_contained").as_bool());
  EXPECT_EQ(replay.at("replayable_with").as_string(), "primary_observation_export");
  EXPECT_FALSE(replay.contains("inherited_memory_requirements"));
  EXPECT_FALSE(o.at("lineage").as_object().contains("parent_lineage_id"));
  EXPECT_EQ(replay.at("primary").as_object().at("observations").as_object().at("requirement").as_string(),
            "external_observation_export_at_required_head");
  EXPECT_FALSE(o.at("facts").as_array().empty());

  const Outcome observations = run({"export", "observations"});
  ASSERT_EQ(observations.status, 0) << observations.err;
  ASSERT_TRUE(observations.out.ends_with("\n"));
  tesmar::test_support::write_file(root_ / "observations.jsonl", observations.out);
  // Standard tools read it: every line is a JSON document, and SQLite's JSON functions read the
  // whole log as rows.
  const Outcome tool = tesmar::test_support::run_program(
      "/bin/sh",
      {"-c",
       "while IFS= read -r line; do printf '%s' \"$line\" | python3 -m json.tool >/dev/null || exit 1; "
       "done < observations.jsonl"},
      root_.path());
  EXPECT_EQ(tool.status, 0) << tool.err;
  const Outcome rows = tesmar::test_support::run_program(
      "/usr/bin/sqlite3",
      {":memory:",
       "select count(*), min(json_extract(value, '$.kind')) from json_each('[' || "
       "replace(rtrim(readfile('observations.jsonl'), char(10)), char(10), ',') || ']');"},
      root_.path());
  ASSERT_EQ(rows.status, 0) << rows.err;
  EXPECT_EQ(rows.out, "1|booking.request\n");
}

}  // namespace
