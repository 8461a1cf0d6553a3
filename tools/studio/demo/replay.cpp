// The demonstration replay fixtures and the two replays of "happy-path".
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

DerivedFact run_fact(std::string id, std::string relation, std::vector<std::string> fields, std::string rule) {
  DerivedFact f;
  f.id = std::move(id);
  f.relation = std::move(relation);
  f.fields = std::move(fields);
  f.provenance.rule_ids = {std::move(rule)};
  return f;
}

StepDiffEntry entry(std::string relation, std::vector<std::string> fields, std::string rule_id) {
  return {std::move(relation), std::move(fields), std::move(rule_id)};
}

// The first three texts of a step: its observation "fixtures/happy-path.jsonl#{n}", timestamp
// and summary.
StepDiff step(std::uint64_t n, std::string timestamp, std::string summary) {
  StepDiff s;
  s.observation = "fixtures/happy-path.jsonl#" + std::to_string(n);
  s.timestamp = std::move(timestamp);
  s.summary = std::move(summary);
  return s;
}

StepDiffEntry confirmed_entry() {
  return entry("appointment.confirmed", {"patient_id=P-42", "slot=2026-04-03T10:00"}, "confirm_when_available/2");
}
StepDiffEntry reminder_entry() {
  return entry("appointment.reminder_scheduled", {"patient_id=P-42", "remind_at=2026-04-03T08:00"},
               "schedule_reminder/1");
}
StepDiffEntry cancelled_entry() {
  return entry("appointment.cancelled", {"patient_id=P-42", "reason=conflict"}, "cancel_on_conflict/1");
}

// The steps both runs share: 1 to 3 and 6.
std::vector<StepDiff> shared_steps_before_parting() {
  auto one = step(1, "2026-04-03T09:00:00Z", "request_id=req-1, intake submitted");
  one.facts_added = {entry("patient.intake_complete", {"patient_id=P-42"}, "intake_complete_when_verified/2")};
  auto two = step(2, "2026-04-03T09:15:00Z", "request_id=req-1, slot validated");
  auto three = step(3, "2026-04-03T09:30:00Z", "request_id=req-1, slot confirmed");
  three.facts_added = {confirmed_entry()};
  return {std::move(one), std::move(two), std::move(three)};
}

StepDiff last_step() { return step(6, "2026-04-03T09:45:00Z", "request_id=req-1, audit persisted"); }

ReplayFixture replay_fixture(std::string name, std::string description, std::uint32_t observations,
                             std::uint32_t expected, std::uint32_t matched, std::uint32_t violations,
                             FixtureMembershipStatus status) {
  return {name,
          "fixtures/" + name,
          std::move(description),
          "2026-04-02T09:10:00Z",
          observations,
          expected,
          matched,
          violations,
          status};
}

}  // namespace

std::vector<ReplayFixture> sample_replay_fixtures() {
  using S = FixtureMembershipStatus;
  return {
      replay_fixture("happy-path.jsonl", "Full booking lifecycle", 6, 7, 7, 0, S::Pass),
      replay_fixture("error-recovery.jsonl", "Effect failure and retry path", 8, 5, 5, 0, S::Pass),
      replay_fixture("double-booking-path.jsonl", "Two patients request same slot", 5, 4, 4, 0, S::Pass),
      replay_fixture("contradiction-path.jsonl", "Booking cancelled after hold", 4, 6, 6, 1, S::Fail),
  };
}

std::pair<ReplayRun, ReplayRun> sample_replay_runs() {
  const auto confirmed = [] {
    return run_fact("fact-001", "appointment.confirmed", {"patient_id=P-42", "slot=2026-04-03T10:00"},
                    "confirm_when_available/2");
  };
  const auto intake = [] {
    return run_fact("fact-003", "patient.intake_complete", {"patient_id=P-42"}, "intake_complete_when_verified/2");
  };

  ReplayRun a;
  a.fixture = "happy-path";
  a.evaluator_id = "eval-a3f8c1";
  a.evaluator_label = "Evaluator A (baseline)";
  a.facts = {confirmed(),
             run_fact("fact-002", "appointment.reminder_scheduled", {"patient_id=P-42", "remind_at=2026-04-03T08:00"},
                      "schedule_reminder/1"),
             intake()};
  a.steps = shared_steps_before_parting();
  auto a4 = step(4, "2026-04-03T09:35:00Z", "request_id=req-1, reminder intent derived");
  a4.intents_derived = {
      entry("intent.http.fetch.send_reminder", {"patient_id=P-42", "slot=2026-04-03T10:00"}, "schedule_reminder/1")};
  auto a5 = step(5, "2026-04-03T09:40:00Z", "request_id=req-1, reminder scheduled");
  a5.facts_added = {reminder_entry()};
  a.steps.push_back(std::move(a4));
  a.steps.push_back(std::move(a5));
  a.steps.push_back(last_step());
  a.duration_ms = 42;
  a.step_count = 6;

  ReplayRun b;
  b.fixture = "happy-path";
  b.evaluator_id = "eval-b7d2e9";
  b.evaluator_label = "Evaluator B (candidate)";
  b.facts = {
      confirmed(), intake(),
      run_fact("fact-004", "appointment.cancelled", {"patient_id=P-42", "reason=conflict"}, "cancel_on_conflict/1")};
  b.steps = shared_steps_before_parting();
  auto b4 = step(4, "2026-04-03T09:35:00Z", "request_id=req-1, conflict detected");
  b4.intents_derived = {
      entry("intent.http.fetch.cancel_conflict", {"patient_id=P-42", "reason=conflict"}, "cancel_on_conflict/1")};
  auto b5 = step(5, "2026-04-03T09:40:00Z", "request_id=req-1, cancellation emitted");
  b5.facts_added = {cancelled_entry()};
  b5.facts_removed = {reminder_entry()};
  b.steps.push_back(std::move(b4));
  b.steps.push_back(std::move(b5));
  b.steps.push_back(last_step());
  b.duration_ms = 38;
  b.step_count = 6;
  return {std::move(a), std::move(b)};
}

}  // namespace tesmar::studio::model
