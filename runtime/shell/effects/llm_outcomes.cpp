#include "shell/effects/llm_outcomes.hpp"

#include <limits>
#include <utility>

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/llm/capture_validation.hpp"
#include "shell/llm/schema_validation.hpp"

namespace tesmar::shell::effects {
namespace {

namespace json = core::json;
using core::canonical::CanonicalValue;
using llm::LlmDiagnosticFailureClass;
using llm::LlmDiagnosticRetryClass;

enum class ProviderStyle { OpenAi, Anthropic };

std::expected<ProviderStyle, EffectDriverError> provider_style(std::string_view provider_ref) {
  const std::string name = core::text::to_ascii_lowercase(core::text::trim(provider_ref));
  if (name == "openai") return ProviderStyle::OpenAi;
  if (name == "anthropic") return ProviderStyle::Anthropic;
  return std::unexpected(EffectDriverError{"unsupported llm provider '" + name + "' for builtin llm.complete"});
}

// The first element of the body's "content" array that is an object with a string "text".
std::optional<std::string> content_block_text(const json::Value& body) {
  const json::Value* content = body.find("content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const auto& block : content->as_array()) {
    const json::Value* text = block.find("text");
    if (text != nullptr && text->is_string()) return text->as_string();
  }
  return std::nullopt;
}

std::optional<std::string> anthropic_refusal(const json::Value& body) {
  const json::Value* content = body.find("content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const auto& block : content->as_array()) {
    const json::Value* type = block.find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "refusal") continue;
    const json::Value* text = block.find("text");
    if (text != nullptr && text->is_string()) return text->as_string();
  }
  return std::nullopt;
}

// A count is an integer from 0 to the largest unsigned 64-bit value; anything else is absent.
std::optional<std::uint64_t> count(const json::Value& usage, std::string_view key) {
  const json::Value* v = usage.find(key);
  if (v == nullptr || v->kind() != json::Kind::UInt) return std::nullopt;
  return v->as_u64();
}

std::optional<llm::LlmTokenUsage> token_usage(const json::Value& body, ProviderStyle style) {
  const json::Value* usage = body.find("usage");
  if (usage == nullptr) return std::nullopt;
  llm::LlmTokenUsage out;
  if (style == ProviderStyle::OpenAi) {
    out.input_tokens = count(*usage, "prompt_tokens");
    out.output_tokens = count(*usage, "completion_tokens");
    out.total_tokens = count(*usage, "total_tokens");
  } else {
    out.input_tokens = count(*usage, "input_tokens");
    out.output_tokens = count(*usage, "output_tokens");
    if (out.input_tokens && out.output_tokens &&
        *out.input_tokens <= std::numeric_limits<std::uint64_t>::max() - *out.output_tokens) {
      out.total_tokens = *out.input_tokens + *out.output_tokens;
    }
  }
  return out;
}

std::string_view result_kind_of(const llm::MaterializedLlmTurn& turn) { return turn.request.result_observation_kind; }

// Everything an outcome of one answer or failure needs besides its path.
struct OutcomeParts {
  std::string kind;
  core::canonical::Observation observation;
  llm::LlmResponseEnvelope response;
};

llm::LlmCaptureEnvelope capture_of(const llm::MaterializedLlmTurn& turn, const OutcomeParts& parts) {
  return llm::LlmCaptureEnvelope{turn.request, parts.response, parts.observation};
}

EffectExecutionOutcome succeeded(const llm::MaterializedLlmTurn& turn, OutcomeParts parts) {
  EffectSucceeded out;
  out.llm_capture = capture_of(turn, parts);
  out.observations.push_back(std::move(parts.observation));
  return out;
}

llm::LlmEffectDiagnostic diagnostic_for(const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn,
                                        std::string_view kind, LlmDiagnosticFailureClass failure_class,
                                        LlmDiagnosticRetryClass retry_class, std::string message, bool answered) {
  return llm_output_diagnostic(turn.request, context.request.request_id, context.attempt.attempt_no,
                               context.attempt.request_digest, kind, failure_class, retry_class, std::nullopt,
                               std::nullopt, std::move(message), llm_remediation(failure_class, answered));
}

}  // namespace

const json::Value* json_at_pointer(const json::Value& document, std::string_view pointer) {
  const json::Value* at = &document;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const auto end = pointer.find('/');
    std::string token(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 < token.size() && token[i + 1] == '1')
        token.replace(i, 2, "/");
      else if (i + 1 < token.size() && token[i + 1] == '0')
        token.replace(i, 2, "~");
    }
    if (at->is_object()) {
      at = at->find(token);
    } else if (at->is_array()) {
      if (token.empty() || token.size() > 9) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        if (!core::text::is_ascii_digit(c)) return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[index];
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

LlmDiagnosticFailureClass llm_failure_class(const http_client::HttpTransportError& error) {
  if (error.http_status) {
    const std::uint16_t s = *error.http_status;
    if (s == 401) return LlmDiagnosticFailureClass::Authentication;
    if (s == 403) return LlmDiagnosticFailureClass::Authorization;
    if (s == 404) return LlmDiagnosticFailureClass::Configuration;
    if (s == 408) return LlmDiagnosticFailureClass::Timeout;
    if (s == 409 || s == 425 || s == 429) return LlmDiagnosticFailureClass::RateLimited;
    if (s >= 500 && s <= 599) return LlmDiagnosticFailureClass::ProviderUnavailable;
    return LlmDiagnosticFailureClass::ProviderError;
  }
  const std::string lowered = core::text::to_ascii_lowercase(error.message);
  if (lowered.find("timeout") != std::string::npos || lowered.find("timed out") != std::string::npos) {
    return LlmDiagnosticFailureClass::Timeout;
  }
  if (lowered.find("invalid json") != std::string::npos) return LlmDiagnosticFailureClass::MalformedResponse;
  return LlmDiagnosticFailureClass::Transport;
}

std::string_view llm_remediation(LlmDiagnosticFailureClass failure_class, bool answered) {
  switch (failure_class) {
    case LlmDiagnosticFailureClass::Authentication:
      return "Check the configured API key or credential for the running Studio/serve process.";
    case LlmDiagnosticFailureClass::Authorization:
      return "Check provider account permissions, model access, and credential scope.";
    case LlmDiagnosticFailureClass::Configuration:
      return "Check the configured provider base URL, model or deployment name, and resource binding.";
    case LlmDiagnosticFailureClass::RateLimited:
      return "Retry after the provider rate limit clears or adjust provider quota.";
    case LlmDiagnosticFailureClass::Timeout:
    case LlmDiagnosticFailureClass::Transport:
      return "Retry the effect and inspect local network or provider connectivity if it repeats.";
    case LlmDiagnosticFailureClass::ProviderUnavailable:
      return "Retry later or route the model resource to an available provider endpoint.";
    case LlmDiagnosticFailureClass::MalformedResponse:
      return answered ? "Inspect the provider response contract and prompt output instructions."
                      : "Inspect the provider response contract and structured-output settings.";
    case LlmDiagnosticFailureClass::SchemaValidation:
      return "Inspect the structured-output schema and model instructions.";
    case LlmDiagnosticFailureClass::Refusal:
      return "Inspect provider refusal details and adjust the prompt or policy if appropriate.";
    case LlmDiagnosticFailureClass::AdapterError:
    case LlmDiagnosticFailureClass::ProviderError:
    case LlmDiagnosticFailureClass::Unknown:
      return "Inspect the provider configuration and retry only after the cause is understood.";
  }
  return "Inspect the provider configuration and retry only after the cause is understood.";
}

llm::LlmEffectDiagnostic llm_output_diagnostic(
    const llm::LlmRequestEnvelope& request, std::string_view request_id, std::uint32_t attempt_no,
    std::string_view request_digest, std::string_view observation_kind, LlmDiagnosticFailureClass failure_class,
    LlmDiagnosticRetryClass retry_class, std::optional<std::uint16_t> http_status,
    std::optional<std::string> provider_error_code, std::string message, std::string_view remediation) {
  llm::LlmEffectDiagnostic d;
  d.capability = "llm.complete";
  d.model_ref = request.model_ref;
  d.provider_ref = request.provider_ref;
  d.provider_model = request.provider_model;
  d.effect_request_id = std::string(request_id);
  d.effect_attempt_id = std::string(request_id) + "#" + std::to_string(attempt_no);
  d.request_digest = std::string(request_digest);
  d.result_observation_kind = std::string(observation_kind);
  d.failure_class = failure_class;
  d.retry_class = retry_class;
  d.http_status = http_status;
  d.provider_error_code = std::move(provider_error_code);
  d.redacted_provider_message = std::move(message);
  d.remediation = std::string(remediation);
  return d;
}

core::canonical::Observation llm_outcome_observation(std::string_view kind, const json::Value& payload,
                                                     std::string_view request_digest, std::string_view observed_at) {
  return core::canonical::Observation{std::string(kind), json::write_compact(payload),
                                      std::string(kind) + ":" + std::string(request_digest), std::string(observed_at),
                                      std::string(llm::kLlmOutcomeSource)};
}

core::canonical::Observation llm_outcome_observation(std::string_view kind, const CanonicalValue& payload,
                                                     std::string_view request_digest, std::string_view observed_at) {
  return core::canonical::Observation{std::string(kind), core::canonical::canonical_text(payload),
                                      std::string(kind) + ":" + std::string(request_digest), std::string(observed_at),
                                      std::string(llm::kLlmOutcomeSource)};
}

json::Value llm_malformed_payload(std::string_view result_kind, std::string_view message) {
  return json::Value(json::Object{{"message", json::Value(message)}, {"result_kind", json::Value(result_kind)}});
}

json::Value llm_schema_mismatch_payload(std::string_view result_kind, const CanonicalValue& parsed,
                                        const std::vector<std::string>& errors) {
  json::Array texts(errors.begin(), errors.end());
  return json::Value(json::Object{{"errors", json::Value(std::move(texts))},
                                  {"parsed_payload", parsed.to_json_value()},
                                  {"result_kind", json::Value(result_kind)}});
}

CanonicalValue successful_llm_result_observation_payload(std::string_view result_kind,
                                                         const CanonicalValue& normalized_request,
                                                         CanonicalValue parsed) {
  if (result_kind != llm::kAssistantReplyResultKind || normalized_request.kind() != CanonicalValue::Kind::Object) {
    return parsed;
  }
  const auto& members = normalized_request.as_object();
  auto non_empty_string = [&](std::string_view key) -> const std::string* {
    auto it = members.find(key);
    if (it == members.end() || it->second.kind() != CanonicalValue::Kind::String || it->second.as_string().empty()) {
      return nullptr;
    }
    return &it->second.as_string();
  };
  const std::string* session_id = non_empty_string("session_id");
  const std::string* message_id = non_empty_string("message_id");
  if (session_id == nullptr || message_id == nullptr) return parsed;
  CanonicalValue::Object context{{"message_id", CanonicalValue(*message_id)},
                                 {"session_id", CanonicalValue(*session_id)}};
  return CanonicalValue(CanonicalValue::Object{{"model_output", std::move(parsed)},
                                               {"system_context", CanonicalValue(std::move(context))}});
}

std::expected<EffectExecutionOutcome, EffectDriverError> build_llm_execution_outcome(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn, LlmHttpResponse answer) {
  auto style = TESMAR_TRY(provider_style(turn.request.provider_ref));
  const json::Value& body = answer.json;
  std::optional<std::string> refusal;
  std::optional<std::string> output;
  if (style == ProviderStyle::OpenAi) {
    if (const json::Value* r = json_at_pointer(body, "/choices/0/message/refusal"); r != nullptr && r->is_string()) {
      refusal = r->as_string();
    }
    if (const json::Value* c = json_at_pointer(body, "/choices/0/message/content"); c != nullptr && c->is_string()) {
      output = c->as_string();
    } else {
      output = content_block_text(body);
    }
  } else {
    output = content_block_text(body);
    refusal = anthropic_refusal(body);
  }
  const std::string_view result_kind = result_kind_of(turn);
  const std::string& digest = context.attempt.request_digest;
  OutcomeParts parts;
  parts.response.raw_response_body = std::move(answer.raw_body);
  parts.response.token_usage = token_usage(body, style);
  parts.response.provenance = llm::LlmResponseProvenance::Live;

  auto unusable = [&](std::string message) {
    parts.kind = std::string(llm::kMalformedOutputKind);
    parts.observation =
        llm_outcome_observation(parts.kind, llm_malformed_payload(result_kind, message), digest, context.executed_at);
    parts.response.validation = llm::LlmValidationStatus::MalformedOutput;
    parts.response.diagnostic = diagnostic_for(context, turn, parts.kind, LlmDiagnosticFailureClass::MalformedResponse,
                                               LlmDiagnosticRetryClass::Unknown, std::move(message), true);
    return succeeded(turn, std::move(parts));
  };

  if (refusal) {
    parts.kind = std::string(llm::kRefusalKind);
    json::Value payload(json::Object{{"message", json::Value(*refusal)}, {"result_kind", json::Value(result_kind)}});
    parts.observation = llm_outcome_observation(parts.kind, payload, digest, context.executed_at);
    parts.response.validation = llm::LlmValidationStatus::Refused;
    parts.response.refusal = llm::LlmRefusalState::Refused;
    parts.response.diagnostic = diagnostic_for(context, turn, parts.kind, LlmDiagnosticFailureClass::Refusal,
                                               LlmDiagnosticRetryClass::Permanent, *refusal, true);
    return succeeded(turn, std::move(parts));
  }
  if (!output) return unusable("provider response did not contain output text");
  auto parsed = CanonicalValue::from_json(*output);
  if (!parsed) return unusable(json::message(parsed.error()));

  std::vector<std::string> violations;
  if (context.prompt_bundle != nullptr) {
    auto checked = llm::schema_validation_errors(turn.request, *context.prompt_bundle, *parsed);
    if (!checked) return std::unexpected(EffectDriverError{llm::message(checked.error())});
    violations = std::move(*checked);
  }
  if (!violations.empty()) {
    parts.kind = std::string(llm::kSchemaValidationFailedKind);
    parts.observation = llm_outcome_observation(
        parts.kind, llm_schema_mismatch_payload(result_kind, *parsed, violations), digest, context.executed_at);
    parts.response.validation = llm::LlmValidationStatus::SchemaMismatch;
    parts.response.diagnostic =
        diagnostic_for(context, turn, parts.kind, LlmDiagnosticFailureClass::SchemaValidation,
                       LlmDiagnosticRetryClass::Unknown, llm::join_violations(violations), true);
  } else {
    parts.kind = std::string(result_kind);
    parts.observation = llm_outcome_observation(
        parts.kind, successful_llm_result_observation_payload(result_kind, turn.normalized_request, *parsed), digest,
        context.executed_at);
    parts.response.validation = llm::LlmValidationStatus::Valid;
  }
  parts.response.parsed_response = llm::LlmParsedResponse{std::move(*output), std::move(*parsed)};
  return succeeded(turn, std::move(parts));
}

std::expected<EffectExecutionOutcome, EffectDriverError> llm_error_execution_outcome(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn, http_client::HttpTransportError error) {
  const LlmDiagnosticFailureClass failure_class = llm_failure_class(error);
  const LlmDiagnosticRetryClass retry_class =
      error.permanent ? LlmDiagnosticRetryClass::Permanent : LlmDiagnosticRetryClass::Retryable;
  const std::string_view kind = llm::kErrorKind;
  llm::LlmEffectDiagnostic diagnostic =
      llm_output_diagnostic(turn.request, context.request.request_id, context.attempt.attempt_no,
                            context.attempt.request_digest, kind, failure_class, retry_class, error.http_status,
                            error.provider_error_code, error.message, llm_remediation(failure_class, false));
  json::Value payload(json::Object{{"diagnostic", diagnostic.to_json_value()},
                                   {"message", json::Value(error.message)},
                                   {"result_kind", json::Value(result_kind_of(turn))}});
  OutcomeParts parts;
  parts.kind = std::string(kind);
  parts.observation = llm_outcome_observation(kind, payload, context.attempt.request_digest, context.executed_at);
  parts.response.raw_response_body = error.message;
  parts.response.validation = llm::LlmValidationStatus::Error;
  parts.response.error_kind = error.permanent ? llm::LlmErrorKind::Permanent : llm::LlmErrorKind::Transient;
  parts.response.error_message = error.message;
  parts.response.diagnostic = std::move(diagnostic);
  parts.response.provenance = llm::LlmResponseProvenance::Live;
  llm::LlmCaptureEnvelope capture = capture_of(turn, parts);
  if (error.permanent) {
    EffectPermanentFailure out;
    out.observations.push_back(std::move(parts.observation));
    out.error_message = std::move(error.message);
    out.llm_capture = std::move(capture);
    return out;
  }
  EffectRetryableFailure out;
  out.observations.push_back(std::move(parts.observation));
  out.error_message = std::move(error.message);
  out.llm_capture = std::move(capture);
  return out;
}

}  // namespace tesmar::shell::effects
