#include "shell/llm/response_records.hpp"

#include <array>
#include <utility>

#include "core/error/try.hpp"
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
  out.json = TESMAR_TRY(r->string("json"));
  const json::Value* payload = nullptr;
  payload = TESMAR_TRY(r->required("payload"));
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
  out.input_tokens = TESMAR_TRY(r->optional_u64("input_tokens"));
  out.output_tokens = TESMAR_TRY(r->optional_u64("output_tokens"));
  out.total_tokens = TESMAR_TRY(r->optional_u64("total_tokens"));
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
  out.capability = TESMAR_TRY(r->string("capability"));
  out.model_ref = TESMAR_TRY(r->string("model_ref"));
  out.provider_ref = TESMAR_TRY(r->string("provider_ref"));
  out.provider_model = TESMAR_TRY(r->string("provider_model"));
  out.effect_request_id = TESMAR_TRY(r->string("effect_request_id"));
  out.effect_attempt_id = TESMAR_TRY(r->string("effect_attempt_id"));
  out.request_digest = TESMAR_TRY(r->string("request_digest"));
  out.result_observation_kind = TESMAR_TRY(r->string("result_observation_kind"));
  out.failure_class = TESMAR_TRY((required_enum<FailureClassNames, LlmDiagnosticFailureClass>(*r, "failure_class")));
  out.retry_class = TESMAR_TRY((required_enum<RetryClassNames, LlmDiagnosticRetryClass>(*r, "retry_class")));
  out.http_status = TESMAR_TRY(r->optional_u16("http_status"));
  out.provider_error_code = TESMAR_TRY(r->optional_string("provider_error_code"));
  out.redacted_provider_message = TESMAR_TRY(r->string("redacted_provider_message"));
  out.remediation = TESMAR_TRY(r->string("remediation"));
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
  out.raw_response_body = TESMAR_TRY(r->string("raw_response_body"));
  out.parsed_response = TESMAR_TRY(optional_record<LlmParsedResponse>(*r, "parsed_response"));
  out.validation = TESMAR_TRY((required_enum<ValidationNames, LlmValidationStatus>(*r, "validation")));
  out.refusal = TESMAR_TRY((required_enum<RefusalNames, LlmRefusalState>(*r, "refusal")));
  out.error_kind = TESMAR_TRY((optional_enum<ErrorKindNames, LlmErrorKind>(*r, "error_kind")));
  out.error_message = TESMAR_TRY(r->optional_string("error_message"));
  out.token_usage = TESMAR_TRY(optional_record<LlmTokenUsage>(*r, "token_usage"));
  out.diagnostic = TESMAR_TRY(optional_record<LlmEffectDiagnostic>(*r, "diagnostic"));
  std::optional<LlmResponseProvenance> provenance;
  provenance = TESMAR_TRY((optional_enum<ProvenanceNames, LlmResponseProvenance>(*r, "provenance")));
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
  member = TESMAR_TRY(r->required("request"));
  out.request = TESMAR_TRY(LlmRequestEnvelope::from_json_value(*member));
  member = TESMAR_TRY(r->required("response"));
  out.response = TESMAR_TRY(LlmResponseEnvelope::from_json_value(*member));
  member = TESMAR_TRY(r->required("outcome_observation"));
  out.outcome_observation = TESMAR_TRY(Observation::from_json_value(*member));
  return out;
}

}  // namespace tesmar::shell::llm
