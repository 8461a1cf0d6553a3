#include "shell/effects/http_request.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/effects/field_readers.hpp"

namespace tesmar::shell::effects {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string not_configured(std::string_view name) {
  return "resources.http." + std::string(name) + " must be configured for http.fetch";
}

}  // namespace

std::expected<std::string, EffectDriverError> resolve_http_url(std::string_view client_ref,
                                                               const manifest::TesmarHttpResourceConfig& resource,
                                                               const std::optional<std::string>& path,
                                                               const std::optional<std::string>& url) {
  if (path && url) return std::unexpected(EffectDriverError{"intent.value must not set both 'path' and 'url'"});
  if (!path && !url) return std::unexpected(EffectDriverError{"intent.value must set either 'path' or 'url'"});
  if (path) {
    if (!resource.base_url)
      return std::unexpected(
          EffectDriverError{"intent.value.path requires resources.http." + std::string(client_ref) + ".base_url"});
    std::string_view p = *path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return std::string(strip_trailing_slashes(*resource.base_url)) + "/" + std::string(p);
  }
  const std::string& u = *url;
  if (!u.starts_with("http://") && !u.starts_with("https://"))
    return std::unexpected(EffectDriverError{"intent.value.url must start with http:// or https://"});
  if (resource.base_url) {
    const std::string_view base = strip_trailing_slashes(*resource.base_url);
    const bool within = u == base || (u.starts_with(base) && (u[base.size()] == '/' || u[base.size()] == '?'));
    if (!within)
      return std::unexpected(EffectDriverError{"intent.value.url '" + u + "' must stay within resources.http." +
                                               std::string(client_ref) + ".base_url '" + *resource.base_url + "'"});
  }
  return u;
}

std::expected<HttpHeaders, EffectDriverError> object_optional_headers(const CanonicalValue::Object& value) {
  HttpHeaders out;
  auto it = value.find("headers");
  if (it == value.end()) return out;
  if (it->second.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{"intent.value.headers must be an object of string header values"});
  for (const auto& [name, v] : it->second.as_object()) {
    const std::string label = "intent.value.headers." + name;
    const auto trimmed_name = core::text::trim(name);
    if (trimmed_name.empty()) return std::unexpected(EffectDriverError{label + " must not be blank"});
    if (v.kind() != CanonicalValue::Kind::String)
      return std::unexpected(EffectDriverError{label + " must be a string"});
    const auto trimmed_value = core::text::trim(v.as_string());
    if (trimmed_value.empty()) return std::unexpected(EffectDriverError{label + " must not be blank"});
    std::string normalized = core::text::to_ascii_lowercase(trimmed_name);
    if (out.contains(normalized))
      return std::unexpected(EffectDriverError{label + " duplicates the normalized header '" + normalized + "'"});
    out.emplace(std::move(normalized), std::string(trimmed_value));
  }
  return out;
}

std::expected<std::optional<std::string>, EffectDriverError> merge_idempotency_key(
    const std::optional<std::string>& from_value, const std::optional<std::string>& from_headers) {
  if (from_value && from_headers && *from_value != *from_headers)
    return std::unexpected(EffectDriverError{
        std::string("intent.value.idempotency_key must match headers.idempotency-key when both are present")});
  return from_value ? from_value : from_headers;
}

std::expected<std::string, EffectDriverError> http_body_text(const CanonicalValue& body) {
  if (body.kind() == CanonicalValue::Kind::String) return body.as_string();
  return body.to_json();
}

CanonicalValue canonical_http_request(std::string_view method, const std::optional<std::string>& path,
                                      const std::optional<std::string>& url, const HttpHeaders& headers,
                                      const std::optional<CanonicalValue>& body,
                                      const std::optional<std::string>& idempotency_key) {
  CanonicalValue::Object doc;
  doc.emplace("method", CanonicalValue(method));
  if (path) doc.emplace("path", CanonicalValue(*path));
  if (url) doc.emplace("url", CanonicalValue(*url));
  if (!headers.empty()) {
    CanonicalValue::Object h;
    for (const auto& [name, value] : headers) h.emplace(name, CanonicalValue(value));
    doc.emplace("headers", CanonicalValue(std::move(h)));
  }
  if (body) doc.emplace("body", *body);
  if (idempotency_key) doc.emplace("idempotency_key", CanonicalValue(*idempotency_key));
  return CanonicalValue(std::move(doc));
}

std::expected<PreparedHttpRequest, EffectDriverError> PreparedHttpRequest::from_request_value(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const HttpResources& resources,
    const CanonicalValue& value) {
  if (!binding.resource) return std::unexpected(EffectDriverError{"http.fetch requires a bound http client resource"});
  const std::string& name = *binding.resource;
  if (core::text::trim(name).empty()) return std::unexpected(EffectDriverError{"binding.resource must not be blank"});
  auto resource = resources.find(name);
  if (resource == resources.end()) return std::unexpected(EffectDriverError{not_configured(name)});
  if (value.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{"http.fetch request payload must be an object"});
  const auto& object = value.as_object();

  PreparedHttpRequest out;
  auto method = TESMAR_TRY(object_required_string(object, "intent.value.method"));
  out.method = core::text::to_ascii_uppercase(method);
  auto path = TESMAR_TRY(object_optional_string(object, "intent.value.path"));
  auto url = TESMAR_TRY(object_optional_string(object, "intent.value.url"));
  auto resolved = TESMAR_TRY(resolve_http_url(name, resource->second, path, url));
  out.url = std::move(resolved);
  auto headers = TESMAR_TRY(object_optional_headers(object));
  out.headers = std::move(headers);

  std::optional<CanonicalValue> body;
  if (auto it = object.find("body"); it != object.end()) {
    body = it->second;
    auto text = TESMAR_TRY(http_body_text(*body));
    out.body = std::move(text);
  }

  auto key_value = TESMAR_TRY(object_optional_string(object, "intent.value.idempotency_key"));
  std::optional<std::string> key_header;
  if (auto it = out.headers.find("idempotency-key"); it != out.headers.end()) key_header = it->second;
  auto key = TESMAR_TRY(merge_idempotency_key(key_value, key_header));
  out.idempotency_key = std::move(key);
  if (out.idempotency_key) out.headers["idempotency-key"] = *out.idempotency_key;

  if (body && body->kind() != CanonicalValue::Kind::String && !out.headers.contains("content-type"))
    out.headers["content-type"] = "application/json";

  out.normalized_request = canonical_http_request(out.method, path, url, out.headers, body, out.idempotency_key);
  out.client_ref = name;
  return out;
}

std::expected<HttpRequestEnvelope, EffectDriverError> PreparedHttpRequest::into_live_request(
    const manifest::TesmarHttpResourceConfig& resource, const redaction::ResolvedCredentials& credentials) && {
  if (resource.credential_ref) {
    const std::string ref(core::text::trim(*resource.credential_ref));
    auto secret = credentials.credential(ref);
    if (!secret)
      return std::unexpected(
          EffectDriverError{"resources.http." + client_ref + ".credential_ref '" + ref + "' could not be resolved"});
    headers["authorization"] = "Bearer " + *secret;
  }
  return HttpRequestEnvelope{std::move(client_ref), std::move(method), std::move(url), std::move(headers),
                             std::move(body)};
}

}  // namespace tesmar::shell::effects
