#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/commands.hpp"
#include "shell/inspection/reconcile.hpp"
#include "shell/inspection/status.hpp"
#include "shell/inspection/summaries.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::inspection {
namespace {

CommandResponse respond(bool ok, std::string message) {
  CommandResponse r;
  r.ok = ok;
  r.message = std::move(message);
  return r;
}

namespace sc = shell_command;

VerifySummary verify_summary() {
  VerifySummary v;
  v.passed = true;
  v.fixture_count = 1;
  v.evaluator_digest = "sha256:e";
  v.bundle_path = "out/bundle.json";
  v.fixtures.push_back(FixtureSummary{"fixtures/a.jsonl", true, 3, 4, 5, 6, 0, 0, true, true, true, "sha256:w"});
  return v;
}

TEST(InspectionRecords, SummariesWriteInRecordOrderAndRoundTrip) {
  RuleShapeLintSummary lint;
  EXPECT_EQ(
      lint.to_json(),
      R"({"total_rules":0,"guarded_count":0,"frontier_guarded_count":0,"acyclic_count":0,"star_join_friendly_count":0,"unconstrained_count":0,"unconstrained_rules":[]})");
  LineageForkSummary fork{"default", "lineage-fork-ab", 9};
  EXPECT_EQ(fork.to_json(),
            R"({"parent_lineage_id":"default","lineage_id":"lineage-fork-ab","fork_head_observation_id":9})");
  auto v = verify_summary();
  const std::string text = v.to_json();
  EXPECT_EQ(text.find("prompt_bundle_digest"), std::string::npos);
  EXPECT_EQ(verify_summary_from_json(text), v);
  v.prompt_bundle_digest = "sha256:p";
  EXPECT_EQ(verify_summary_from_json(v.to_json()), v);

  auto value = v.to_json_value();
  value.as_object().at("fixtures") = core::json::Array{};
  EXPECT_TRUE(verify_summary_from_json_value(value).has_value());
  value.as_object().erase("fixtures");
  EXPECT_EQ(core::json::message(verify_summary_from_json_value(value).error()), "missing field `fixtures`");
}

TEST(InspectionRecords, StatusAbsentMembers) {
  InspectionStatus s;
  s.api_version = 2;
  s.session_id = "dev-1-2";
  s.recent_events.push_back({"shell_ready", "ready", "2026-01-01T00:00:00.000Z"});
  const std::string text = s.to_json();
  EXPECT_TRUE(text.starts_with(R"({"api_version":2,"session_id":"dev-1-2","app_id":"","app_dir":"")")) << text;
  EXPECT_EQ(text.find("prompt_bundle_digest"), std::string::npos);
  EXPECT_NE(text.find(R"("last_reload":null,"last_replay":null,"last_verify":null,"last_error":null)"),
            std::string::npos);
  auto rendered = *redaction::RedactionPolicy().render_json(s);
  EXPECT_TRUE(rendered.starts_with(R"({"api_version":2,"app_dir":"","app_id":"","evaluator_digest":"")")) << rendered;
  EXPECT_EQ(inspection_status_from_json(rendered), s);
  EXPECT_EQ(inspection_status_from_json(text), s);

  auto value = s.to_json_value();
  value.as_object().erase("last_error");
  EXPECT_TRUE(inspection_status_from_json_value(value).has_value());
  value.as_object().erase("recent_events");
  EXPECT_EQ(core::json::message(inspection_status_from_json_value(value).error()), "missing field `recent_events`");
}

TEST(InspectionRecords, ReloadEventPaths) {
  ReloadEvent e{"mapper_replay", {"mappings/a.rhai"}, 12, "2026-01-01T00:00:00.000Z"};
  EXPECT_EQ(
      e.to_json(),
      R"({"reload_path":"mapper_replay","changed_paths":["mappings/a.rhai"],"duration_ms":12,"occurred_at":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(reload_event_from_json(e.to_json()), e);
  auto bad =
      reload_event_from_json(R"({"reload_path":"MapperReplay","changed_paths":[],"duration_ms":1,"occurred_at":"t"})");
  EXPECT_EQ(core::json::message(bad.error()),
            "unknown variant `MapperReplay`, expected one of `manifest_reload`, `semantic_rebuild`, `mapper_replay`, "
            "`prompt_refresh`, `fixture_refresh`");
}

struct CommandCase {
  std::string_view input;
  std::string_view written;  // empty when the input must not decode
};

const CommandCase kCommandCases[] = {
    {R"({"kind":"verify"})", R"({"kind":"verify","fixture":null})"},
    {R"({"kind":"verify","fixture":"f.jsonl","composition_report":"c.json"})",
     R"({"kind":"verify","fixture":"f.jsonl","composition_report":"c.json"})"},
    {R"({"kind":"replay","fixture":"fixtures/a.jsonl"})", R"({"kind":"replay","fixture":"fixtures/a.jsonl"})"},
    {R"({"kind":"replay"})", ""},
    {R"({"kind":"Replay","fixture":"x"})", ""},
    {R"({"kind":"fork_lineage","extra":1})", R"({"kind":"fork_lineage"})"},
    {R"({"kind":"preview_contradiction_resolution","contradiction_id":"c1","decision":"defer"})",
     R"({"kind":"preview_contradiction_resolution","contradiction_id":"c1","decision":"defer","note":null})"},
    {R"({"kind":"commit_contradiction_resolution","contradiction_id":"c1","decision":"Defer"})", ""},
    {R"({"kind":"commit_reconcile_resolution","attempt_id":"req#2","resolution":"retry"})",
     R"({"kind":"commit_reconcile_resolution","attempt_id":"req#2","resolution":"retry"})"},
    {R"({"kind":"extract_provenance_neighborhood","seed":{"kind":"fact","fact_id":"f1"},"radius":2})",
     R"({"kind":"extract_provenance_neighborhood","seed":{"kind":"fact","fact_id":"f1"},"radius":2})"},
    {R"({"kind":"extract_provenance_neighborhood","seed":{"kind":"fact","fact_id":"f1"},"radius":-1})", ""},
    {R"({"kind":"list_contradictions"})", R"({"kind":"list_contradictions"})"},
    {R"({"kind":"load_studio_snapshot"})", R"({"kind":"load_studio_snapshot"})"},
    {R"({"kind":"list_reconcile_attempts"})", R"({"kind":"list_reconcile_attempts"})"},
};

TEST(ShellCommands, DecodeAndWriteBack) {
  for (const auto& c : kCommandCases) {
    auto command = shell_command_from_json(c.input);
    if (c.written.empty()) {
      EXPECT_FALSE(command.has_value()) << c.input;
      continue;
    }
    ASSERT_TRUE(command.has_value()) << c.input << ": " << core::json::message(command.error());
    EXPECT_EQ(shell_command_to_json(*command), c.written);
  }
  EXPECT_EQ(core::json::message(shell_command_from_json(R"({"kind":"Replay"})").error()),
            "unknown variant `Replay`, expected one of `replay`, `verify`, `load_studio_snapshot`, "
            "`extract_provenance_neighborhood`, `fork_lineage`, `list_reconcile_attempts`, "
            "`commit_reconcile_resolution`, `list_contradictions`, `preview_contradiction_resolution`, "
            "`commit_contradiction_resolution`");
}

TEST(CommandResponses, FailureAndFilledForms) {
  auto failed = CommandResponse::failure("lineage 'x' does not exist");
  EXPECT_EQ(failed.to_json(), R"({"ok":false,"message":"lineage 'x' does not exist","replay":null,"verify":null})");
  EXPECT_EQ(command_response_from_json(failed.to_json()), failed);

  CommandResponse listed = respond(true, "Found 0 reconcile-required attempt(s)");
  EXPECT_EQ(listed.to_json(),
            R"j({"ok":true,"message":"Found 0 reconcile-required attempt(s)","replay":null,"verify":null})j");

  CommandResponse verified = respond(false, "Verification failed: 1 fixture(s), 2 check(s). Shadow: 0/1. Bundle: b");
  verified.verify = verify_summary();
  EXPECT_EQ(command_response_from_json(*redaction::RedactionPolicy().render_json(verified)), verified);

  CommandResponse previewed = respond(true, "Previewed contradiction resolution for c1");
  previewed.contradiction_preview = ContradictionResolutionPreview{
      "default", "c1", "defer", std::nullopt, *core::json::parse(R"({"kind":"manual.contradiction_resolution"})")};
  previewed.contradictions.push_back(*core::json::parse(R"({"id":"c1"})"));
  const std::string text = previewed.to_json();
  EXPECT_NE(
      text.find(
          R"("contradiction_preview":{"lineage_id":"default","contradiction_id":"c1","decision":"defer","note":null,)"),
      std::string::npos)
      << text;
  EXPECT_EQ(command_response_from_json(text), previewed);

  EXPECT_FALSE(command_response_from_json(R"({"message":"m"})").has_value());
  EXPECT_FALSE(command_response_from_json(R"({"ok":"yes","message":"m"})").has_value());
}

TEST(ReconcileRecords, OptionalMembersAndNames) {
  ReconcileAttemptSummary s;
  s.attempt_id = "req-1#3";
  s.request_id = "req-1";
  s.attempt_no = 3;
  s.capability = "http.fetch";
  s.request_status = "reconcile_required";
  s.effect_state = "reconcile_required";
  s.retry_class = "manual_reconcile";
  s.normalized_request = *core::json::parse(R"({"url":"https://x"})");
  s.admitted_at = "2026-01-01T00:00:00Z";
  const std::string text = s.to_json();
  EXPECT_EQ(text.find("prompt_bundle_digest"), std::string::npos);
  EXPECT_NE(text.find(R"("resource_name":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("retry_decision":null)"), std::string::npos);
  EXPECT_EQ(reconcile_attempt_summary_from_json(text), s);

  ReconcileResolutionCommit retry{
      "req-1#2",         "req-1",    2,         "retry",
      "retry_scheduled", "admitted", "req-1#3", *core::json::parse(R"({"lineage_id":"default","observation_id":4})")};
  EXPECT_EQ(reconcile_resolution_commit_from_json(retry.to_json()), retry);
  retry.next_attempt_id.reset();
  EXPECT_EQ(retry.to_json().find("next_attempt_id"), std::string::npos);

  auto preview = contradiction_resolution_preview_from_json(
      R"({"lineage_id":"default","contradiction_id":"c","decision":"accept_assertion","observation":{}})");
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->note, std::nullopt);
  EXPECT_FALSE(contradiction_resolution_preview_from_json(
                   R"({"lineage_id":"default","contradiction_id":"c","decision":"Accept_assertion","observation":{}})")
                   .has_value());
}

}  // namespace
}  // namespace tesmar::shell::inspection

namespace tesmar::shell::inspection {
namespace {

ledger::EffectAttemptWithRequest attempt_with(std::string_view normalized) {
  ledger::EffectAttemptWithRequest item;
  item.request.request_id = "req-7";
  item.request.lineage_id = "default";
  item.request.status = ledger::EffectRequestStatus::ReconcileRequired;
  item.request.binding.capability = capabilities::TesmarEffectCapability::HttpFetch;
  item.attempt.request_id = "req-7";
  item.attempt.attempt_no = 3;
  item.attempt.state = ledger::EffectAttemptState::ReconcileRequired;
  item.attempt.retry_class = ledger::EffectRetryClass::ManualReconcile;
  item.attempt.normalized_request = *core::canonical::CanonicalValue::from_json(normalized);
  return item;
}

TEST(ReconcileRecords, SummaryOfALedgerAttempt) {
  auto s = reconcile_attempt_summary_from(attempt_with(R"({"prompt_bundle_digest":"   "})"));
  EXPECT_EQ(s.attempt_id, "req-7#3");
  EXPECT_EQ(s.capability, "http.fetch");
  EXPECT_EQ(s.request_status, "reconcile_required");
  EXPECT_EQ(s.retry_class, "manual_reconcile");
  EXPECT_EQ(s.prompt_bundle_digest, std::nullopt);
  EXPECT_EQ(s.resource_name, std::nullopt);
  const std::string text = s.to_json();
  EXPECT_NE(text.find(R"("resource_name":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("retry_decision":null)"), std::string::npos);

  EXPECT_EQ(
      reconcile_attempt_summary_from(attempt_with(R"({"prompt_bundle_digest":" sha256:p "})")).prompt_bundle_digest,
      " sha256:p ");
  auto captured = attempt_with(R"({"prompt_bundle_digest":"sha256:other"})");
  captured.attempt.llm_capture = llm::LlmCaptureEnvelope{};
  captured.attempt.llm_capture->request.prompt_bundle_digest = "sha256:capture";
  EXPECT_EQ(reconcile_attempt_summary_from(captured).prompt_bundle_digest, "sha256:capture");
}

}  // namespace
}  // namespace tesmar::shell::inspection
