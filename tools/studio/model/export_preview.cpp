#include "studio/model/export_preview.hpp"

namespace tesmar::studio::model::exports {
namespace {

constexpr std::string_view kEvaluator = "a4c2e8f1\u2026";
constexpr std::string_view kLineage = "lin-ab-001";

ExportFileEntry file(std::string_view path, std::string_view digest_prefix, std::uint64_t size) {
  return ExportFileEntry{std::string(path), std::string(digest_prefix) + "\u2026", size};
}

}  // namespace

std::string_view title(ExportKind kind) {
  switch (kind) {
    case ExportKind::EvaluationPackage:
      return "Evaluation Package";
    case ExportKind::Observations:
      return "Observations";
    case ExportKind::CounterexampleFixture:
      return "Counterexample Fixture";
    case ExportKind::GraphBundle:
      return "Graph Bundle";
    case ExportKind::VerificationBundle:
      return "Verification Bundle";
  }
  return "";
}

std::string_view description(ExportKind kind) {
  switch (kind) {
    case ExportKind::EvaluationPackage:
      return "Frozen evaluation config: ontology IR, mapper semantics, helper digests.";
    case ExportKind::Observations:
      return "Append-only observation log for the current lineage.";
    case ExportKind::CounterexampleFixture:
      return "Minimal failing observation sequence as a replayable fixture.";
    case ExportKind::GraphBundle:
      return "Rule graph with strata, coverage overlays, and provenance edges.";
    case ExportKind::VerificationBundle:
      return "Proof artifacts: invariant results, fixture verdicts, redaction checks.";
  }
  return "";
}

std::string_view label_text(ExportStatus status) {
  switch (status) {
    case ExportStatus::Success:
      return "SUCCESS";
    case ExportStatus::Failed:
      return "FAILED";
    case ExportStatus::InProgress:
      return "IN PROGRESS";
  }
  return "";
}

ExportPreview build_export_preview(ExportKind kind) {
  ExportPreview p;
  p.evaluator = std::string(kEvaluator);
  p.lineage = std::string(kLineage);
  p.kind = kind;
  switch (kind) {
    case ExportKind::EvaluationPackage:
      p.output_path = "generated/tesmar-v1/eval-package-a4c2e8f1.tar.gz";
      p.files = {file("ontology/schema.dh", "b3f1a2c4", 2048), file("ontology/rules.dh", "d7e8f901", 4096),
                 file("ontology/intents.dh", "c5d6e7f8", 1024), file("mappings/inbound.rhai", "a1b2c3d4", 3072),
                 file("manifest.json", "e9f0a1b2", 512)};
      break;
    case ExportKind::Observations:
      p.output_path = "generated/tesmar-v1/observations-lin-ab-001.jsonl";
      p.files = {file("observations.jsonl", "f2e3d4c5", 8192)};
      p.observation_range = "#1 \u2026 #4 (4 observations)";
      break;
    case ExportKind::CounterexampleFixture:
      p.output_path = "fixtures/counterexample-20260402.jsonl";
      p.files = {file("counterexample-20260402.jsonl", "1a2b3c4d", 1536)};
      p.observation_range = "#2 \u2026 #3 (minimal failing sequence)";
      p.failing_observations = {"obs-102 \u00b7 http_response \u00b7 2026-04-02T09:01:00Z",
                                "obs-103 \u00b7 llm_response \u00b7 2026-04-02T09:02:00Z"};
      p.mismatched_facts = {"slot_status(\"42\", \"available\") \u2014 expected but not derived",
                            "booking_confirmed(\"req-001\") \u2014 derived but not expected"};
      break;
    case ExportKind::GraphBundle:
      p.output_path = "generated/graphs/rule-graph-a4c2e8f1.json";
      p.files = {file("rule-graph.json", "5e6f7a8b", 6144), file("coverage-overlay.json", "9c0d1e2f", 2048)};
      break;
    case ExportKind::VerificationBundle:
      p.output_path = "generated/verification/verify-a4c2e8f1.tar.gz";
      p.files = {file("invariant-results.json", "3a4b5c6d", 1024), file("fixture-verdicts.json", "7e8f9a0b", 2048),
                 file("redaction-check.json", "c1d2e3f4", 512), file("determinism-proof.json", "5f6a7b8c", 768)};
      break;
  }
  return p;
}

ExportSuccessNotice ExportPreview::success_notice() const {
  ExportSuccessNotice n;
  n.output_path = output_path;
  n.digest = files.empty() ? evaluator : files.front().digest;
  n.observation_range = observation_range;
  n.file_count = files.size();
  for (const auto& f : files) n.total_bytes += f.size_bytes;
  n.kind = kind;
  return n;
}

ExportHistoryEntry confirmed_export_entry(const ExportSuccessNotice& notice) {
  return ExportHistoryEntry{"2026-04-03T10:00:00Z", notice.output_path, notice.digest,        std::nullopt,
                            std::nullopt,           notice.kind,        ExportStatus::Success};
}

}  // namespace tesmar::studio::model::exports
