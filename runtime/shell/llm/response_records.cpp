#include "shell/llm/response_records.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"
#include "shell/llm/field_readers.hpp"
#include "shell/llm/record_reading.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;

struct ValidationNames {
  static constexpr std::string_view kEnum = "LlmValidationStatus";
  static constexpr std::array<std::string_view, 5> kNames = {"valid", "malformed_output", "schema_mismatch", "refused",
                                                             "error"};
};
struct RefusalNames {
  static constexpr std::string_view kEnum = "LlmRefusalState";
  static constexpr std::array<std::string_view, 2> kNames = {"not_refused", "refused"};
};
struct ErrorKindNames {
  static constexpr std::string_view kEnum = "LlmErrorKind";
  static constexpr std::array<std::string_view, 2> kNames = {"transient", "permanent"};
};
struct ProvenanceNames {
  static constexpr std::string_view kEnum = "LlmResponseProvenance";
  static constexpr std::array<std::string_view, 3> kNames = {"live", "deterministic", "replayed"};
};
struct RetryClassNames {
  static constexpr std::string_view kEnum = "LlmDiagnosticRetryClass";
  static constexpr std::array<std::string_view, 3> kNames = {"permanent", "retryable", "unknown"};
};
struct FailureClassNames {
  static constexpr std::string_view kEnum = "LlmDiagnosticFailureClass";
  static constexpr std::array<std::string_view, 13> kNames = {"authentication",
                                                              "authorization",
                                                              "configuration",
                                                              "rate_limited",
                                                              "timeout",
                                                              "transport",
                                                              "provider_unavailable",
                                                              "malformed_response",
                                                              "schema_validation",
                                                              "refusal",
                                                              "adapter_error",
                                                              "provider_error",
                                                              "unknown"};
};

template <typename Names, typename E>
std::string_view name_of(E v) {
  return Names::kNames[static_cast<std::size_t>(v)];
}

template <typename Names, typename E>
std::expected<E, json::Error> read_enum(const json::Value& v) {
  auto index = detail::read_variant(v, Names::kEnum, Names::kNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<E>(*index);
}

template <typename Names, typename E>
std::expected<E, json::Error> required_enum(const detail::Record& r, std::string_view key) {
  auto v = r.required(key);
  if (!v) return std::unexpected(v.error());
  return read_enum<Names, E>(**v);
}

template <typename Names, typename E>
std::expected<std::optional<E>, json::Error> optional_enum(const detail::Record& r, std::string_view key) {
  const json::Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<E>{};
  auto e = read_enum<Names, E>(*v);
  if (!e) return std::unexpected(e.error());
  return std::optional<E>(*e);
}

template <typename T>
std::expected<std::optional<T>, json::Error> optional_record(const detail::Record& r, std::string_view key) {
  const json::Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto t = T::from_json_value(*v);
  if (!t) return std::unexpected(t.error());
  return std::optional<T>(std::move(*t));
}

void write_optional_u64(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  if (!v) return;
  w.key(key);
  w.unsigned_integer(*v);
}

constexpr std::string_view kParsedMembers[] = {"json", "payload"};
constexpr std::string_view kUsageMembers[] = {"input_tokens", "output_tokens", "total_tokens"};
constexpr std::string_view kDiagnosticMembers[] = {
    "capability",
    "model_ref",
    "provider_ref",
    "provider_model",
    "effect_request_id",
    "effect_attempt_id",
    "request_digest",
    "result_observation_kind",
    "failure_class",
    "retry_class",
    "http_status",
    "provider_error_code",
    "redacted_provider_message",
    "remediation",
};
constexpr std::string_view kResponseMembers[] = {
    "raw_response_body", "parsed_response", "validation", "refusal",    "error_kind",
    "error_message",     "token_usage",     "diagnostic", "provenance",
};
constexpr std::string_view kCaptureMembers[] = {"request", "response", "outcome_observation"};

}  // namespace

std::string_view text(LlmValidationStatus v) { return name_of<ValidationNames>(v); }
std::string_view text(LlmRefusalState v) { return name_of<RefusalNames>(v); }
std::string_view text(LlmErrorKind v) { return name_of<ErrorKindNames>(v); }
std::string_view text(LlmResponseProvenance v) { return name_of<ProvenanceNames>(v); }
std::string_view text(LlmDiagnosticRetryClass v) { return name_of<RetryClassNames>(v); }
std::string_view text(LlmDiagnosticFailureClass v) { return name_of<FailureClassNames>(v); }

// ---- parsed response -------------------------------------------------------------------------

void LlmParsedResponse::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("json", json);
  w.key("payload");
  payload.write_json(w);
  w.end_object();
}

std::expected<LlmParsedResponse, json::Error> LlmParsedResponse::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmParsedResponse";
  auto r = detail::Record::open(v, kName, kParsedMembers);
  if (!r) return std::unexpected(r.error());
  LlmParsedResponse out;
  LLM_READ(out.json, r->string("json"));
  const json::Value* payload = nullptr;
  LLM_READ(payload, r->required("payload"));
  out.payload = CanonicalValue::from_json_value(*payload);
  return out;
}

// ---- token usage -----------------------------------------------------------------------------

void LlmTokenUsage::write_json(json::Writer& w) const {
  w.begin_object();
  write_optional_u64(w, "input_tokens", input_tokens);
  write_optional_u64(w, "output_tokens", output_tokens);
  write_optional_u64(w, "total_tokens", total_tokens);
  w.end_object();
}

std::expected<LlmTokenUsage, json::Error> LlmTokenUsage::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmTokenUsage";
  auto r = detail::Record::open(v, kName, kUsageMembers);
  if (!r) return std::unexpected(r.error());
  LlmTokenUsage out;
  LLM_READ(out.input_tokens, r->optional_u64("input_tokens"));
  LLM_READ(out.output_tokens, r->optional_u64("output_tokens"));
  LLM_READ(out.total_tokens, r->optional_u64("total_tokens"));
  return out;
}

// ---- diagnostic ------------------------------------------------------------------------------

void LlmEffectDiagnostic::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("capability", capability);
  w.member("model_ref", model_ref);
  w.member("provider_ref", provider_ref);
  w.member("provider_model", provider_model);
  w.member("effect_request_id", effect_request_id);
  w.member("effect_attempt_id", effect_attempt_id);
  w.member("request_digest", request_digest);
  w.member("result_observation_kind", result_observation_kind);
  w.member("failure_class", text(failure_class));
  w.member("retry_class", text(retry_class));
  if (http_status) {
    w.key("http_status");
    w.unsigned_integer(*http_status);
  }
  if (provider_error_code) w.member("provider_error_code", *provider_error_code);
  w.member("redacted_provider_message", redacted_provider_message);
  w.member("remediation", remediation);
  w.end_object();
}

std::string LlmEffectDiagnostic::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value LlmEffectDiagnostic::to_json_value() const {
  auto w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<LlmEffectDiagnostic, json::Error> LlmEffectDiagnostic::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmEffectDiagnostic";
  auto r = detail::Record::open(v, kName, kDiagnosticMembers);
  if (!r) return std::unexpected(r.error());
  LlmEffectDiagnostic out;
  LLM_READ(out.capability, r->string("capability"));
  LLM_READ(out.model_ref, r->string("model_ref"));
  LLM_READ(out.provider_ref, r->string("provider_ref"));
  LLM_READ(out.provider_model, r->string("provider_model"));
  LLM_READ(out.effect_request_id, r->string("effect_request_id"));
  LLM_READ(out.effect_attempt_id, r->string("effect_attempt_id"));
  LLM_READ(out.request_digest, r->string("request_digest"));
  LLM_READ(out.result_observation_kind, r->string("result_observation_kind"));
  LLM_READ(out.failure_class, (required_enum<FailureClassNames, LlmDiagnosticFailureClass>(*r, "failure_class")));
  LLM_READ(out.retry_class, (required_enum<RetryClassNames, LlmDiagnosticRetryClass>(*r, "retry_class")));
  LLM_READ(out.http_status, r->optional_u16("http_status"));
  LLM_READ(out.provider_error_code, r->optional_string("provider_error_code"));
  LLM_READ(out.redacted_provider_message, r->string("redacted_provider_message"));
  LLM_READ(out.remediation, r->string("remediation"));
  return out;
}

std::expected<void, LlmError> LlmEffectDiagnostic::validate() const {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"diagnostic.capability", &capability},
      {"diagnostic.model_ref", &model_ref},
      {"diagnostic.provider_ref", &provider_ref},
      {"diagnostic.provider_model", &provider_model},
      {"diagnostic.effect_request_id", &effect_request_id},
      {"diagnostic.effect_attempt_id", &effect_attempt_id},
      {"diagnostic.request_digest", &request_digest},
      {"diagnostic.result_observation_kind", &result_observation_kind},
      {"diagnostic.redacted_provider_message", &redacted_provider_message},
      {"diagnostic.remediation", &remediation},
  };
  for (const auto& [field, value] : texts) {
    if (auto ok = validate_non_blank(field, *value); !ok) return ok;
  }
  if (http_status && (*http_status < 100 || *http_status > 599)) {
    return std::unexpected(
        LlmError{"diagnostic.http_status '" + std::to_string(*http_status) + "' must be between 100 and 599"});
  }
  if (provider_error_code) return validate_non_blank("diagnostic.provider_error_code", *provider_error_code);
  return {};
}

// ---- response envelope -----------------------------------------------------------------------

void LlmResponseEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("raw_response_body", raw_response_body);
  if (parsed_response) {
    w.key("parsed_response");
    parsed_response->write_json(w);
  }
  w.member("validation", text(validation));
  w.member("refusal", text(refusal));
  if (error_kind) w.member("error_kind", text(*error_kind));
  if (error_message) w.member("error_message", *error_message);
  if (token_usage) {
    w.key("token_usage");
    token_usage->write_json(w);
  }
  if (diagnostic) {
    w.key("diagnostic");
    diagnostic->write_json(w);
  }
  w.member("provenance", text(provenance));
  w.end_object();
}

std::expected<LlmResponseEnvelope, json::Error> LlmResponseEnvelope::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmResponseEnvelope";
  auto r = detail::Record::open(v, kName, kResponseMembers);
  if (!r) return std::unexpected(r.error());
  LlmResponseEnvelope out;
  LLM_READ(out.raw_response_body, r->string("raw_response_body"));
  LLM_READ(out.parsed_response, optional_record<LlmParsedResponse>(*r, "parsed_response"));
  LLM_READ(out.validation, (required_enum<ValidationNames, LlmValidationStatus>(*r, "validation")));
  LLM_READ(out.refusal, (required_enum<RefusalNames, LlmRefusalState>(*r, "refusal")));
  LLM_READ(out.error_kind, (optional_enum<ErrorKindNames, LlmErrorKind>(*r, "error_kind")));
  LLM_READ(out.error_message, r->optional_string("error_message"));
  LLM_READ(out.token_usage, optional_record<LlmTokenUsage>(*r, "token_usage"));
  LLM_READ(out.diagnostic, optional_record<LlmEffectDiagnostic>(*r, "diagnostic"));
  std::optional<LlmResponseProvenance> provenance;
  LLM_READ(provenance, (optional_enum<ProvenanceNames, LlmResponseProvenance>(*r, "provenance")));
  out.provenance = provenance.value_or(LlmResponseProvenance::Live);
  return out;
}

// ---- capture ---------------------------------------------------------------------------------

void LlmCaptureEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("request");
  request.write_json(w);
  w.key("response");
  response.write_json(w);
  w.key("outcome_observation");
  outcome_observation.write_json(w);
  w.end_object();
}

std::string LlmCaptureEnvelope::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value LlmCaptureEnvelope::to_json_value() const {
  auto w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<LlmCaptureEnvelope, json::Error> LlmCaptureEnvelope::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

std::expected<LlmCaptureEnvelope, json::Error> LlmCaptureEnvelope::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmCaptureEnvelope";
  auto r = detail::Record::open(v, kName, kCaptureMembers);
  if (!r) return std::unexpected(r.error());
  LlmCaptureEnvelope out;
  const json::Value* member = nullptr;
  LLM_READ(member, r->required("request"));
  LLM_READ(out.request, LlmRequestEnvelope::from_json_value(*member));
  LLM_READ(member, r->required("response"));
  LLM_READ(out.response, LlmResponseEnvelope::from_json_value(*member));
  LLM_READ(member, r->required("outcome_observation"));
  LLM_READ(out.outcome_observation, Observation::from_json_value(*member));
  return out;
}

}  // namespace tesmar::shell::llm
