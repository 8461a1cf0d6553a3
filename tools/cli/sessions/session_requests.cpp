#include "cli/sessions/session_requests.hpp"

#include "core/json/record.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;

std::expected<std::optional<std::uint64_t>, Error> optional_u64(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = core::json::read_u64(*v);
  if (!n) return std::unexpected(n.error());
  return std::optional(*n);
}

std::optional<Value> optional_any(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

std::expected<core::json::Object, Error> metadata(const RecordReader& r) {
  const Value* v = r.find("metadata");
  if (!v) return core::json::Object{};
  if (!v->is_object()) return std::unexpected(core::json::invalid_type(*v, "a map"));
  return v->as_object();
}

// The members every start body shares.
template <class Request>
std::expected<void, Error> read_common(const RecordReader& r, Request& out) {
  auto key = r.optional_string("idempotency_key");
  if (!key) return std::unexpected(key.error());
  out.idempotency_key = std::move(*key);
  auto head = optional_u64(r, "expected_head");
  if (!head) return std::unexpected(head.error());
  out.expected_head = *head;
  auto derived = r.optional_string("derived_scenario_path");
  if (!derived) return std::unexpected(derived.error());
  out.derived_scenario_path = std::move(*derived);
  out.target = optional_any(r, "target");
  auto meta = metadata(r);
  if (!meta) return std::unexpected(meta.error());
  out.metadata = std::move(*meta);
  return {};
}

}  // namespace

std::expected<HttpAgentSessionStartRequest, Error> HttpAgentSessionStartRequest::from_json_value(const Value& v) {
  auto r = RecordReader::open(v, "struct HttpAgentSessionStartRequest");
  if (!r) return std::unexpected(r.error());
  HttpAgentSessionStartRequest out;
  auto requested = r->optional_string("requested_session_id");
  if (!requested) return std::unexpected(requested.error());
  out.requested_session_id = std::move(*requested);
  if (auto common = read_common(*r, out); !common) return std::unexpected(common.error());
  return out;
}

std::expected<HttpAgentSessionStartPreviewRequest, Error> HttpAgentSessionStartPreviewRequest::from_json_value(
    const Value& v) {
  auto r = RecordReader::open(v, "struct HttpAgentSessionStartPreviewRequest");
  if (!r) return std::unexpected(r.error());
  HttpAgentSessionStartPreviewRequest out;
  out.preview = optional_any(*r, "preview");
  if (auto common = read_common(*r, out); !common) return std::unexpected(common.error());
  return out;
}

}  // namespace tesmar::cli::sessions
