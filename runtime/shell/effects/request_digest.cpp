#include "shell/effects/request_digest.hpp"

#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"
#include "shell/effects/http_request.hpp"

namespace tesmar::shell::effects {
namespace {

using core::canonical::CanonicalValue;
using manifest::TesmarModelProviderKind;

std::string_view mode_name(TesmarModelProviderKind kind) {
  switch (kind) {
    case TesmarModelProviderKind::Live:
      return "live";
    case TesmarModelProviderKind::Deterministic:
      return "deterministic";
    case TesmarModelProviderKind::Record:
      return "record";
    case TesmarModelProviderKind::Replay:
      return "replay";
  }
  return "live";
}

void quoted_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    core::json::append_quoted(out, *text);
  } else {
    out += "null";
  }
}

// "[relation,value,capability," — the members every digest array starts with.
std::string head(const evaluator::MaterializedFact& intent, std::string_view capability) {
  std::string out = "[";
  core::json::append_quoted(out, intent.relation);
  out += ',';
  out += core::canonical::canonical_text(intent.value);
  out += ',';
  core::json::append_quoted(out, capability);
  out += ',';
  return out;
}

// What an `http.fetch` request will send, as a JSON object with its keys in ascending order.
std::string http_request_value(const capabilities::ResolvedIntentCapabilityBinding& binding,
                               const manifest::TesmarResourceConfig& resources, const CanonicalValue& normalized) {
  if (auto prepared = PreparedHttpRequest::from_request_value(binding, resources.http, normalized)) {
    core::json::Object envelope;
    if (prepared->body) envelope.emplace("body", core::json::Value(*prepared->body));
    envelope.emplace("client_ref", core::json::Value(prepared->client_ref));
    if (!prepared->headers.empty()) {
      core::json::Object headers;
      for (const auto& [name, value] : prepared->headers) headers.emplace(name, core::json::Value(value));
      envelope.emplace("headers", core::json::Value(std::move(headers)));
    }
    envelope.emplace("method", core::json::Value(prepared->method));
    envelope.emplace("url", core::json::Value(prepared->url));
    return core::json::write_compact(core::json::Value(std::move(envelope)));
  }
  std::optional<std::string> mode;
  std::optional<std::string> script;
  if (binding.resource) {
    if (auto it = resources.http.find(*binding.resource); it != resources.http.end() && it->second.provider_mode) {
      mode = std::string(mode_name(it->second.provider_mode->mode));
      script = it->second.provider_mode->script;
    }
  }
  std::string out = "[";
  quoted_or_null(out, binding.resource);
  out += ',';
  quoted_or_null(out, mode);
  out += ',';
  quoted_or_null(out, script);
  out += ',';
  out += core::canonical::canonical_text(normalized);
  out += ']';
  return out;
}

}  // namespace

std::string effect_request_digest(const evaluator::MaterializedFact& intent,
                                  const capabilities::ResolvedIntentCapabilityBinding& binding,
                                  const manifest::TesmarResourceConfig& resources,
                                  const CanonicalValue& normalized_request) {
  std::string array = head(intent, capabilities::text(binding.capability));
  if (binding.capability == manifest::TesmarEffectCapability::HttpFetch) {
    array += http_request_value(binding, resources, normalized_request);
  } else {
    quoted_or_null(array, binding.resource);
    array += ',';
    array += core::canonical::canonical_text(normalized_request);
  }
  array += ']';
  return core::digest::sha256_digest(array);
}

std::string llm_request_digest(const evaluator::MaterializedFact& intent, std::string_view envelope_json) {
  std::string array = head(intent, "llm.complete");
  array += envelope_json;
  array += ']';
  return core::digest::sha256_digest(array);
}

}  // namespace tesmar::shell::effects
