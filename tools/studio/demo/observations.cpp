// The demonstration observation log, with the complete model-call capture of obs-106.
#include "core/json/writer.hpp"
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {
namespace {

using core::json::Object;
using core::json::Value;

const std::string kLineage = "lin-a1b2c3d4";
const std::string kSlot = "2026-04-03T10:00";
const std::string kModel = "claude-sonnet-4-6-20250514";
const std::string kPromptDigest = "sha256:abc123def456";
const std::string kSchemaRef = "schemas/scheduling-conflict.json";

std::string clinician() { return std::string(kDemoClinicianName); }
std::string clinician_id() { return std::string(kDemoClinicianId); }

SemanticAtom atom(std::string relation, std::vector<std::string> fields, std::optional<std::string> fact_id) {
  return SemanticAtom{std::move(relation), std::move(fields), std::move(fact_id)};
}

FixtureMembership fixture(std::string name, FixtureMembershipStatus status) {
  return FixtureMembership{name, "fixtures/" + name, status};
}

Value world_slice_entry(std::string fact_id, std::string relation, std::string patient) {
  return Value(Object{{"fact_id", Value(std::move(fact_id))},
                      {"relation", Value(std::move(relation))},
                      {"value", Value(core::json::Array{Value("patient=" + patient), Value("slot=" + kSlot),
                                                        Value("provider=" + clinician())})}});
}

std::string verdict() {
  return "CONFLICT DETECTED: Double-booking at " + kSlot + " for " + clinician() +
         ". Patient P-17 already confirmed. Recommendation: reschedule P-42 to next available slot.";
}

// The model's message as compact JSON, keys in the provider's order.
std::string raw_response_body() {
  core::json::Writer w;
  w.begin_object();
  w.member("id", "msg_01XFDUDYJgAACzvnptvVoYEL");
  w.member("type", "message");
  w.member("role", "assistant");
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.member("type", "text");
  w.member("text", verdict());
  w.end_object();
  w.end_array();
  w.end_object();
  return w.take_text();
}

// The structured answer's members, written in this order or held as an object.
void write_conflict_members(core::json::Writer& w) {
  w.member("conflict_type", "double_booking");
  w.member("affected_slot", kSlot);
  w.member("affected_provider", clinician());
  w.member("existing_patient", "P-17");
  w.member("recommendation", "reschedule");
  w.key("confidence");
  w.number(0.98);
}

std::string conflict_json() {
  core::json::Writer w;
  w.begin_object();
  write_conflict_members(w);
  w.end_object();
  return w.take_text();
}

Value conflict_object() {
  auto w = core::json::Writer::tree();
  w.begin_object();
  write_conflict_members(w);
  w.end_object();
  return w.take_value();
}

std::string schema_json() {
  static constexpr std::string_view kRequired[] = {"conflict_type", "affected_slot", "affected_provider",
                                                   "existing_patient", "recommendation"};
  core::json::Writer w;
  w.begin_object();
  w.member("type", "object");
  w.key("required");
  w.begin_array();
  for (auto name : kRequired) w.string(name);
  w.end_array();
  w.key("properties");
  w.begin_object();
  for (auto name : kRequired) {
    w.key(name);
    w.begin_object();
    w.member("type", "string");
    w.end_object();
  }
  w.key("confidence");
  w.begin_object();
  w.member("type", "number");
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take_text();
}

Value llm_capture_envelope() {
  Value request(Object{
      {"model_ref", Value(kModel)},
      {"provider_ref", Value("anthropic")},
      {"prompt_bundle_digest", Value(kPromptDigest)},
      {"world_slice_digest", Value("sha256:world-booking-42")},
      {"structured_output_schema_ref", Value(kSchemaRef)},
      {"generation_params", Value(Object{{"temperature", Value(0.0)}, {"max_tokens", Value(600)}})},
      {"world_slice", Value(core::json::Array{world_slice_entry("fact-001", "booking.request", "P-42"),
                                              world_slice_entry("fact-existing-17", "appointment.confirmed", "P-17")})},
  });
  Value response(Object{
      {"raw_response_body", Value(raw_response_body())},
      {"parsed_response", Value(Object{{"json", Value(conflict_json())}, {"payload", conflict_object()}})},
      {"validation", Value("valid")},
      {"refusal", Value("not_refused")},
      {"token_usage",
       Value(Object{{"input_tokens", Value(1842)}, {"output_tokens", Value(356)}, {"total_tokens", Value(2198)}})},
      {"latency_ms", Value(1243)},
  });
  Value outcome(Object{
      {"kind", Value("candidate.scheduling_conflict")},
      {"reference", Value("candidate:scheduling_conflict:req-llm-42")},
      {"timestamp", Value("2026-04-02T09:05:00Z")},
      {"source", Value("effect:llm.complete")},
      {"payload", Value(Object{{"relation", Value("candidate.scheduling_conflict")},
                               {"slot", Value(kSlot)},
                               {"provider", Value(clinician())},
                               {"existing_patient", Value("P-17")},
                               {"recommendation", Value("reschedule")},
                               {"confidence", Value(0.98)}})},
  });
  Value attempt(Object{{"request_id", Value("req-llm-42")},
                       {"attempt_no", Value(1)},
                       {"started_at", Value("2026-04-02T09:04:58Z")},
                       {"terminal_at", Value("2026-04-02T09:05:00Z")}});
  const auto file = [](std::string path, std::string content) {
    return Value(Object{{"path", Value(std::move(path))}, {"content", Value(std::move(content))}});
  };
  Value bundle(Object{
      {"version", Value("1")},
      {"prompt_files",
       Value(core::json::Array{
           file("prompts/system.md",
                "You are a medical scheduling assistant. Analyze the following appointment data for conflicts."),
           file("prompts/user.md", "Patient P-42 requests slot " + kSlot + " with " + clinician() +
                                       ". Current bookings: slot " + kSlot + " " + clinician() +
                                       " - Patient P-17 (confirmed)."),
       })},
      {"schema_files", Value(core::json::Array{file(kSchemaRef, schema_json())})},
      {"model_facing_format", Value(Object{{"model_ref", Value(kModel)},
                                           {"provider_ref", Value("anthropic")},
                                           {"structured_output_schema_ref", Value(kSchemaRef)}})},
  });
  return Value(Object{
      {"request", std::move(request)},
      {"response", std::move(response)},
      {"outcome_observation", std::move(outcome)},
      {"effect_attempt", std::move(attempt)},
      {"prompt_bundle", std::move(bundle)},
      {"prompt_bundle_available", Value(true)},
      {"current_workspace_prompt_bundle_digest", Value(kPromptDigest)},
  });
}

Observation observation(std::string id, std::string timestamp, std::string kind, std::string summary, Value payload,
                        std::vector<SemanticAtom> atoms, std::vector<FixtureMembership> fixtures) {
  return Observation{std::move(id),      std::move(timestamp), std::move(kind),  kLineage,
                     std::move(summary), std::move(payload),   std::move(atoms), std::move(fixtures)};
}

}  // namespace

std::vector<Observation> sample_observations() {
  const auto happy = [] { return fixture("happy-path.jsonl", FixtureMembershipStatus::Pass); };
  const auto recovery = [] { return fixture("error-recovery.jsonl", FixtureMembershipStatus::Pass); };
  std::vector<Observation> out;
  out.push_back(observation("obs-101", "2026-04-02T09:00:00Z", "user_input", "Patient P-42 submitted booking request",
                            Value(Object{{"patient_id", Value("P-42")},
                                         {"requested_slot", Value(kSlot)},
                                         {"provider", Value(clinician())},
                                         {"visit_type", Value("follow-up")}}),
                            {atom("booking.request", {"patient_id=P-42", "slot=" + kSlot}, "fact-001")}, {happy()}));
  out.push_back(observation("obs-102", "2026-04-02T09:01:00Z", "http_response",
                            "Provider availability confirmed for slot",
                            Value(Object{{"status", Value(200)},
                                         {"available", Value(true)},
                                         {"slot", Value(kSlot)},
                                         {"provider_id", Value(clinician_id())}}),
                            {atom("slot.available", {"slot=" + kSlot, "provider=" + clinician_id()}, "fact-001"),
                             atom("provider.confirmed", {"provider_id=" + clinician_id()}, std::nullopt)},
                            {happy()}));
  out.push_back(observation(
      "obs-103", "2026-04-02T09:02:00Z", "timer_fired", "Confirmation fact derived",
      Value(Object{{"timer_id", Value("tmr-301")},
                   {"scheduled_at", Value("2026-04-02T09:01:30Z")},
                   {"payload", Value(Object{{"action", Value("confirm_booking")}, {"patient_id", Value("P-42")}})}}),
      {atom("booking.confirmed", {"patient_id=P-42", "timer_id=tmr-301"}, "fact-002")}, {happy()}));
  out.push_back(observation("obs-104", "2026-04-02T08:30:00Z", "user_input", "Intake form submitted",
                            Value(Object{{"patient_id", Value("P-42")},
                                         {"form_type", Value("new_patient_intake")},
                                         {"fields_completed", Value(12)},
                                         {"insurance_provided", Value(true)}}),
                            {atom("intake.submitted", {"patient_id=P-42", "form=new_patient_intake"}, "fact-003")},
                            {happy(), recovery()}));
  out.push_back(observation("obs-105", "2026-04-02T08:45:00Z", "http_response", "Insurance verification returned",
                            Value(Object{{"status", Value(200)},
                                         {"verified", Value(true)},
                                         {"carrier", Value("BlueCross")},
                                         {"policy_number", Value("BC-98765")},
                                         {"copay", Value(25)}}),
                            {atom("insurance.verified", {"carrier=BlueCross", "copay=25"}, "fact-003")},
                            {happy(), recovery()}));
  out.push_back(
      observation("obs-106", "2026-04-02T09:05:00Z", "llm_response", "Scheduling conflict detected via LLM analysis",
                  Value(Object{{"model", Value(kModel)},
                               {"prompt_bundle_digest", Value(kPromptDigest)},
                               {"llm_capture_envelope", llm_capture_envelope()}}),
                  {atom("candidate.scheduling_conflict", {"slot=" + kSlot, "type=double_booking"}, std::nullopt),
                   atom("scheduling.recommendation", {"patient_id=P-42", "action=reschedule"}, std::nullopt)},
                  {fixture("contradiction-path.jsonl", FixtureMembershipStatus::Fail)}));
  return out;
}

}  // namespace tesmar::studio::model
