#include "shell/effects/http_capture.hpp"

#include <utility>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::effects {
namespace {

namespace json = core::json;

void write_headers(json::Writer& w, const HttpHeaders& headers) {
  if (headers.empty()) return;
  w.key("headers");
  w.begin_object();
  for (const auto& [name, value] : headers) w.member(name, value);
  w.end_object();
}

// Absent or null headers read as none.
std::expected<HttpHeaders, json::Error> read_headers(const json::RecordReader& r) {
  HttpHeaders out;
  const json::Value* v = r.find("headers");
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_object()) return std::unexpected(json::invalid_type(*v, "a map"));
  for (const auto& [name, value] : v->as_object()) {
    auto text = TESMAR_TRY(json::read_string(value));
    out.emplace(name, std::move(text));
  }
  return out;
}

std::expected<std::uint16_t, json::Error> read_u16(const json::RecordReader& r, std::string_view key) {
  auto n = TESMAR_TRY(r.u64(key));
  if (n > 65535) return std::unexpected(json::invalid_value(json::Value(n), "u16"));
  return static_cast<std::uint16_t>(n);
}

std::expected<std::optional<std::string>, EffectDriverError> check_blank(std::string_view value,
                                                                         std::string_view field) {
  if (core::text::is_blank(value)) return std::unexpected(EffectDriverError{std::string(field) + " must not be blank"});
  return std::nullopt;
}

}  // namespace

void HttpEgressAudit::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("scheme", scheme);
  w.member("host", host);
  w.key("port");
  w.unsigned_integer(port);
  w.member("allowed_by", allowed_by);
  w.key("resolved_ips");
  w.begin_array();
  for (const auto& ip : resolved_ips) w.string(ip);
  w.end_array();
  w.key("private_network_allowed");
  w.boolean(private_network_allowed);
  if (credential_ref) w.member("credential_ref", *credential_ref);
  w.member("tls_policy", tls_policy);
  w.member("redirect_policy", redirect_policy);
  w.member("proxy_policy", proxy_policy);
  w.end_object();
}

std::expected<HttpEgressAudit, json::Error> HttpEgressAudit::from_json_value(const json::Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct HttpEgressAudit"));
  HttpEgressAudit out;
  out.scheme = TESMAR_TRY(r.string("scheme"));
  out.host = TESMAR_TRY(r.string("host"));
  out.port = TESMAR_TRY(read_u16(r, "port"));
  out.allowed_by = TESMAR_TRY(r.string("allowed_by"));
  if (const json::Value* ips = r.find("resolved_ips"); ips != nullptr && !ips->is_null()) {
    if (!ips->is_array()) return std::unexpected(json::invalid_type(*ips, "a sequence"));
    for (const auto& ip : ips->as_array()) {
      auto text = TESMAR_TRY(json::read_string(ip));
      out.resolved_ips.push_back(std::move(text));
    }
  }
  out.private_network_allowed = TESMAR_TRY(r.boolean("private_network_allowed"));
  out.credential_ref = TESMAR_TRY(r.optional_string("credential_ref"));
  out.tls_policy = TESMAR_TRY(r.string("tls_policy"));
  out.redirect_policy = TESMAR_TRY(r.string("redirect_policy"));
  out.proxy_policy = TESMAR_TRY(r.string("proxy_policy"));
  return out;
}

void HttpRequestEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("client_ref", client_ref);
  w.member("method", method);
  w.member("url", url);
  write_headers(w, headers);
  if (body) w.member("body", *body);
  w.end_object();
}

std::expected<HttpRequestEnvelope, json::Error> HttpRequestEnvelope::from_json_value(const json::Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct HttpRequestEnvelope"));
  HttpRequestEnvelope out;
  out.client_ref = TESMAR_TRY(r.string("client_ref"));
  out.method = TESMAR_TRY(r.string("method"));
  out.url = TESMAR_TRY(r.string("url"));
  out.headers = TESMAR_TRY(read_headers(r));
  out.body = TESMAR_TRY(r.optional_string("body"));
  return out;
}

void HttpResponseEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("status");
  w.unsigned_integer(status);
  write_headers(w, headers);
  if (body) w.member("body", *body);
  w.end_object();
}

std::expected<HttpResponseEnvelope, json::Error> HttpResponseEnvelope::from_json_value(const json::Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct HttpResponseEnvelope"));
  HttpResponseEnvelope out;
  out.status = TESMAR_TRY(read_u16(r, "status"));
  out.headers = TESMAR_TRY(read_headers(r));
  out.body = TESMAR_TRY(r.optional_string("body"));
  return out;
}

void HttpCaptureEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("captured_at", captured_at);
  w.key("request");
  request.write_json(w);
  w.key("response");
  response.write_json(w);
  if (egress) {
    w.key("egress");
    egress->write_json(w);
  }
  w.end_object();
}

std::string HttpCaptureEnvelope::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value HttpCaptureEnvelope::to_json_value() const {
  auto w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<HttpCaptureEnvelope, json::Error> HttpCaptureEnvelope::from_json(std::string_view text) {
  auto v = TESMAR_TRY(json::parse(text));
  return from_json_value(v);
}

std::expected<HttpCaptureEnvelope, json::Error> HttpCaptureEnvelope::from_json_value(const json::Value& v) {
  auto r = TESMAR_TRY(json::RecordReader::open(v, "struct HttpCaptureEnvelope"));
  HttpCaptureEnvelope out;
  out.captured_at = TESMAR_TRY(r.string("captured_at"));
  const json::Value* request = nullptr;
  request = TESMAR_TRY(r.required("request"));
  out.request = TESMAR_TRY(HttpRequestEnvelope::from_json_value(*request));
  const json::Value* response = nullptr;
  response = TESMAR_TRY(r.required("response"));
  out.response = TESMAR_TRY(HttpResponseEnvelope::from_json_value(*response));
  if (const json::Value* egress = r.find("egress"); egress != nullptr && !egress->is_null()) {
    out.egress = TESMAR_TRY(HttpEgressAudit::from_json_value(*egress));
  }
  return out;
}

std::expected<void, EffectDriverError> HttpCaptureEnvelope::validate() const {
  const std::pair<std::string_view, std::string_view> fields[] = {
      {captured_at, "captured_at"},
      {request.client_ref, "request.client_ref"},
      {request.method, "request.method"},
      {request.url, "request.url"},
  };
  for (const auto& [value, field] : fields) TESMAR_TRY(check_blank(value, field));
  if (response.status < 100 || response.status > 599)
    return std::unexpected(
        EffectDriverError{"response.status '" + std::to_string(response.status) + "' must be between 100 and 599"});
  return {};
}

std::expected<core::canonical::CanonicalValue, EffectDriverError> HttpCaptureEnvelope::into_receipt() && {
  auto value = core::canonical::canonicalize_json_value(to_json_value());
  if (!value)
    return std::unexpected(
        EffectDriverError{"failed to canonicalize http capture: " + core::canonical::message(value.error())});
  return std::move(*value);
}

std::expected<core::canonical::Observation, EffectDriverError> HttpCaptureEnvelope::into_observation(
    std::string_view request_digest) && {
  core::canonical::Observation out;
  out.kind = "effect.result";
  out.payload = to_json();
  out.ref = "effect.result:" + std::string(request_digest);
  out.observed_at = std::move(captured_at);
  out.source = "capability:http.fetch";
  return out;
}

}  // namespace tesmar::shell::effects
