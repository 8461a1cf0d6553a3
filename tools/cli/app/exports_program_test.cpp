// The export commands through the built program on a copy of the basic example: the evaluation
// package and the runtime package digest that run and replay record, packaged WebAssembly
// helpers, sources changed after the load, the facts and observations exports, the graph bundle,
// the migration package and the verification bundle and composition exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/app/artifact_files.hpp"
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

TEST_F(Exports, GraphBundleCarriesTheAnalysesAndEachFixtureReplay) {
  const Outcome o = run({"export", "graph-bundle"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string kBundle = "generated/graphs/basic.graph-bundle.json";
  EXPECT_EQ(o.out, kBundle + "\n");
  const Outcome tool = tesmar::test_support::run_program("/usr/bin/python3", {"-m", "json.tool", kBundle}, dir_);
  EXPECT_EQ(tool.status, 0) << tool.err;
  const Value bundle = read_json(kBundle);
  const auto& b = bundle.as_object();
  EXPECT_EQ(b.at("version").as_string(), "tesmar_graph_bundle_v1");
  EXPECT_EQ(b.at("app_id").as_string(), "basic");
  EXPECT_FALSE(b.contains("prompt_bundle_digest"));
  for (const char* key : {"rule_shape_report", "monotonicity_summary", "strata", "reduct_report"}) {
    EXPECT_TRUE(b.contains(key)) << key;
  }
  ASSERT_EQ(b.at("fixtures").as_array().size(), 1u);
  const auto& f = b.at("fixtures").as_array().at(0).as_object();
  EXPECT_EQ(f.at("fixture").as_string(), "fixtures/happy-path.jsonl");
  EXPECT_EQ(f.at("observation_count").as_u64(), 1u);
  EXPECT_EQ(f.at("fact_count").as_u64(), f.at("provenance_graph").as_object().at("facts").as_array().size());
  // The replays run in memory: no store appears.
  EXPECT_FALSE(fs::exists(dir_ / ".tesmar"));

  // A missing fixture fails with the read error and leaves the earlier bundle as it was.
  const std::string before = slurp(dir_ / kBundle);
  const Outcome missing = run({"export", "graph-bundle", "--fixture", "fixtures/nope.jsonl"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.jsonl"), std::string::npos) << missing.err;
  EXPECT_EQ(slurp(dir_ / kBundle), before);
}

TEST_F(Exports, MigrationPackageRefersToWhatItWroteByDigest) {
  ASSERT_EQ(run({"replay", "fixtures/happy-path.jsonl"}).status, 0);
  const Outcome o = run({"export", "migration-package"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string kMigration = "generated/tesmar-v1/basic.default.migration-package.json";
  EXPECT_EQ(o.out, kMigration + "\n");
  const Value package = read_json(kMigration);
  const auto& p = package.as_object();
  EXPECT_EQ(p.at("version").as_string(), "tesmar_migration_package_v1");
  EXPECT_TRUE(p.at("migration_id").as_string().starts_with("migration-basic-"));
  const auto& identity = p.at("semantic_identity").as_object();
  EXPECT_EQ(identity.at("lineage_id").as_string(), "default");
  EXPECT_FALSE(identity.contains("parent_lineage_id"));
  EXPECT_EQ(identity.at("observation_head").as_u64(), 1u);
  EXPECT_EQ(identity.at("package_digest").as_string(),
            read_json(kPackage).as_object().at("package_digest").as_string());

  // Every reference names the bytes on disk; the observation head digest covers the same bytes
  // under its own domain.
  const auto& artifacts = p.at("artifacts").as_object();
  for (const char* key : {"evaluation_package", "observations", "verification_bundle"}) {
    const auto& ref = artifacts.at(key).as_object();
    const std::string bytes = slurp(dir_ / ref.at("path").as_string());
    EXPECT_EQ(ref.at("digest").as_string(), tesmar::cli::app::hash_prefixed_bytes("artifact", bytes)) << key;
    EXPECT_EQ(ref.at("bytes").as_u64(), bytes.size()) << key;
  }
  const auto& observations = artifacts.at("observations").as_object();
  EXPECT_EQ(observations.at("path").as_string(), "generated/tesmar-v1/basic.default.observations.jsonl");
  EXPECT_EQ(identity.at("observation_head_digest").as_string(),
            tesmar::cli::app::hash_prefixed_bytes("migration-observation-head",
                                                  slurp(dir_ / observations.at("path").as_string())));
  const auto& round_trip = p.at("round_trip").as_object();
  EXPECT_EQ(round_trip.at("verification_status").as_string(), "passed");
  EXPECT_EQ(round_trip.at("verification_bundle_digest").as_string(),
            artifacts.at("verification_bundle").as_object().at("digest").as_string());
  std::vector<std::string> kinds;
  for (const auto& f : artifacts.at("app_files").as_array()) {
    kinds.push_back(f.as_object().at("path").as_string() + "=" + f.as_object().at("source_kind").as_string());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"fixtures/happy-path.jsonl=fixture", "helpers/normalize_email.rhai=helper",
                                             "mappings/inbound.rhai=mapping", "ontology/intents.dh=ontology",
                                             "ontology/rules.dh=ontology", "ontology/schema.dh=ontology",
                                             "prompts/README.md=prompt", "tesmar.toml=manifest"}));
  for (const char* key : {"redaction_manifest", "retention_manifest", "actor_review_manifest", "effect_receipts"}) {
    EXPECT_TRUE(p.at("manifests").as_object().at(key).is_null()) << key;
  }
  EXPECT_TRUE(p.at("blobs").as_array().empty());

  // A failing fixture still gets a package, marked failed.
  tesmar::test_support::write_file(dir_ / "fixtures/happy-path.expected.json", R"({"facts":[]})");
  ASSERT_EQ(run({"export", "migration-package"}).status, 0);
  EXPECT_EQ(read_json(kMigration).as_object().at("round_trip").as_object().at("verification_status").as_string(),
            "failed");

  // A lineage that does not exist is an error that writes no package for it.
  const Outcome missing = run({"export", "migration-package", "--lineage", "../nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
  for (const auto& entry : fs::directory_iterator(dir_ / "generated/tesmar-v1")) {
    EXPECT_EQ(entry.path().filename().string().find("nope"), std::string::npos) << entry.path();
  }
}

TEST_F(Exports, VerificationBundleAndCompositionAnalysisGoUnderVerification) {
  const Outcome bundle = run({"export", "verification-bundle"});
  ASSERT_EQ(bundle.status, 0) << bundle.err;
  EXPECT_EQ(bundle.out, "generated/verification/basic.json\n");
  EXPECT_EQ(read_json("generated/verification/basic.json").as_object().at("status").as_string(), "passed");
  const Outcome composition = run({"export", "composition-analysis"});
  ASSERT_EQ(composition.status, 0) << composition.err;
  EXPECT_TRUE(composition.out.starts_with("generated/verification/composition-analysis-sha256-")) << composition.out;
  const std::string path = composition.out.substr(0, composition.out.size() - 1);
  EXPECT_TRUE(read_json(path).is_object());
}

}  // namespace
