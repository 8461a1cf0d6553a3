// The provider adapters of the model completion effect: the OpenAI-style chat-completions request
// and the Anthropic-style messages request, and the one exchange both send through. A provider is
// an outside party: we rely only on the request members, headers, statuses and error fields used
// here. The credential secret goes out only in its header, and only to the resource's own origin.
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/effects/llm_effect_runner.hpp"
#include "shell/effects/llm_payload.hpp"

namespace tesmar::shell::effects {
namespace {

namespace json = core::json;
using http_client::HttpTransportError;

std::unexpected<EffectDriverError> fail(std::string message) {
  return std::unexpected(EffectDriverError{std::move(message)});
}

std::string base_url(const manifest::TesmarModelResourceConfig& resource, std::string_view fallback) {
  std::string url = resource.base_url ? *resource.base_url : std::string(fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

json::Value message(std::string_view role, std::string content) {
  return json::Value(json::Object{{"content", json::Value(std::move(content))}, {"role", json::Value(role)}});
}

// The first of `pointers` that holds a string whose trimmed text is not empty.
std::optional<std::string> first_text(const json::Value& body, std::initializer_list<std::string_view> pointers) {
  for (std::string_view p : pointers) {
    const json::Value* v = json_at_pointer(body, p);
    if (v == nullptr || !v->is_string()) continue;
    const std::string_view trimmed = core::text::trim(v->as_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// Runs of white space become one space; a text of 241 bytes or more keeps the characters that
// start before byte 240, followed by "...".
std::string normalized_provider_message(std::string_view text) {
  std::string out;
  bool pending_space = false;
  while (!text.empty()) {
    std::size_t length = 0;
    auto c = core::text::decode_utf8(text, &length);
    if (!c) length = 1;
    if (c && core::text::is_unicode_whitespace(*c)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  if (out.size() < 241) return out;
  std::size_t cut = 0;
  while (cut < out.size() && cut < 240) {
    std::size_t length = core::text::utf8_sequence_length(std::string_view(out).substr(cut));
    cut += length == 0 ? 1 : length;
  }
  return out.substr(0, cut) + "...";
}

bool transient_status(std::uint16_t status) {
  return status == 408 || status == 409 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

constexpr std::string_view kTransportPrefix = "http transport failed: ";
constexpr std::string_view kReadFailurePrefix = "failed to read http response body: ";

}  // namespace

http_client::HttpTransportSettings llm_transport_settings() {
  http_client::HttpTransportSettings settings = http_client::settings_from_environment();
  settings.max_redirects = kLlmMaxRedirects;
  return settings;
}

std::expected<LlmHttpResponse, HttpTransportError> execute_llm_http_request(
    const std::string& url, const http_client::HttpHeaderMap& headers, const json::Value& body,
    const redaction::RedactionPolicy& redaction, const http_client::HttpTransportSettings& settings) {
  http_client::HttpTransportRequest request{"POST", url, headers, json::write_compact(body)};
  auto response = http_client::send_http_request(request, settings);
  if (!response) {
    HttpTransportError error = std::move(response.error());
    // A body that could not be read is returned as it comes; every other failure is the
    // client's description of an exchange that did not complete.
    if (error.message.starts_with(kReadFailurePrefix)) {
      error.permanent = true;
      return std::unexpected(std::move(error));
    }
    std::string_view description = error.message;
    if (description.starts_with(kTransportPrefix)) description.remove_prefix(kTransportPrefix.size());
    return std::unexpected(
        HttpTransportError{redaction.redact_text("llm transport failed: " + std::string(description)), error.permanent,
                           std::nullopt, std::nullopt});
  }
  std::string text = core::text::to_utf8_lossy(response->body);
  const std::uint16_t status = response->status;
  if (status < 400) {
    auto parsed = json::parse(text, {json::DuplicateKeys::LaterWins});
    if (!parsed) {
      return std::unexpected(
          HttpTransportError{"llm provider returned invalid JSON response: " + json::message(parsed.error()), true,
                             std::nullopt, std::nullopt});
    }
    return LlmHttpResponse{std::move(text), std::move(*parsed)};
  }
  std::optional<std::string> code;
  std::optional<std::string> provider_message;
  if (!text.empty()) {
    if (auto parsed = json::parse(text, {json::DuplicateKeys::LaterWins})) {
      code = first_text(*parsed, {"/error/code", "/error/type", "/code", "/type", "/error/status"});
      if (auto m = first_text(*parsed, {"/error/message", "/message", "/error/detail", "/detail", "/error"})) {
        provider_message = normalized_provider_message(*m);
      }
    }
  }
  std::string message = "llm provider returned HTTP " + std::to_string(status);
  if (provider_message) message += ": " + *provider_message;
  return std::unexpected(
      HttpTransportError{redaction.redact_text(message), !transient_status(status), status, std::move(code)});
}

std::optional<std::string> LlmEffectRunner::secret_for(const manifest::TesmarModelResourceConfig& resource) const {
  if (!resource.credential_ref) return std::nullopt;
  return credentials_.credential(core::text::trim(*resource.credential_ref));
}

std::expected<EffectExecutionOutcome, EffectDriverError> LlmEffectRunner::execute_openai(
    const ProviderCall& call) const {
  const llm::LlmRequestEnvelope& request = call.turn.request;
  json::Object body;
  body.insert_or_assign("model", json::Value(request.provider_model));
  body.insert_or_assign("messages", json::Value(json::Array{message("system", call.system_prompt),
                                                            message("user", json::write_pretty(call.user_payload))}));
  TESMAR_TRY(merge_generation_params(body, request.generation_params));
  if (request.structured_output_schema_ref) {
    const std::string& reference = *request.structured_output_schema_ref;
    const manifest::PromptBundle* bundle = call.context.prompt_bundle;
    auto text = bundle != nullptr ? bundle->schema_content(reference) : std::nullopt;
    if (!text) return fail("structured output schema '" + reference + "' was not found in the prompt bundle");
    auto schema = json::parse(*text);
    if (!schema) {
      return fail("structured output schema '" + reference + "' is not valid JSON: " + json::message(schema.error()));
    }
    json::Object json_schema{{"name", json::Value("tesmar_response")}, {"schema", std::move(*schema)}};
    body.insert_or_assign("response_format",
                          json::Value(json::Object{{"json_schema", json::Value(std::move(json_schema))},
                                                   {"type", json::Value("json_schema")}}));
  }
  http_client::HttpHeaderMap headers{{"content-type", "application/json"}};
  if (auto secret = secret_for(call.resource)) headers.insert_or_assign("authorization", "Bearer " + *secret);
  auto answer = execute_llm_http_request(base_url(call.resource, kOpenAiDefaultBaseUrl) + "/chat/completions", headers,
                                         json::Value(std::move(body)), redaction_, settings_);
  if (!answer) return llm_error_execution_outcome(call.context, call.turn, std::move(answer.error()));
  return build_llm_execution_outcome(call.context, call.turn, std::move(*answer));
}

std::expected<EffectExecutionOutcome, EffectDriverError> LlmEffectRunner::execute_anthropic(
    const ProviderCall& call) const {
  const llm::LlmRequestEnvelope& request = call.turn.request;
  json::Object body;
  body.insert_or_assign("model", json::Value(request.provider_model));
  body.insert_or_assign("system", json::Value(call.system_prompt));
  body.insert_or_assign("messages", json::Value(json::Array{message("user", json::write_pretty(call.user_payload))}));
  body.insert_or_assign("max_tokens", json::Value(1024));
  TESMAR_TRY(merge_generation_params(body, request.generation_params));
  http_client::HttpHeaderMap headers{{"anthropic-version", std::string(kAnthropicVersion)},
                                     {"content-type", "application/json"}};
  if (auto secret = secret_for(call.resource)) headers.insert_or_assign("x-api-key", *secret);
  auto answer = execute_llm_http_request(base_url(call.resource, kAnthropicDefaultBaseUrl) + "/messages", headers,
                                         json::Value(std::move(body)), redaction_, settings_);
  if (!answer) return llm_error_execution_outcome(call.context, call.turn, std::move(answer.error()));
  return build_llm_execution_outcome(call.context, call.turn, std::move(*answer));
}

}  // namespace tesmar::shell::effects
