#include "cli/cloud_bridge/cloud_requests.hpp"

#include "core/error/try.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::RecordReader;
using core::json::Value;

std::expected<bool, Error> flag(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return false;
  return r.boolean(key);
}

std::expected<std::optional<std::uint64_t>, Error> optional_u64(const RecordReader& r, std::string_view key) {
  const Value* v = r.find(key);
  if (!v || v->is_null()) return std::nullopt;
  return TESMAR_TRY(r.u64(key));
}

std::expected<std::vector<std::string>, Error> strings(const RecordReader& r, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = r.find(key);
  if (!v || v->is_null()) return out;
  for (const Value& e : *TESMAR_TRY(r.array(key))) out.push_back(TESMAR_TRY(core::json::read_string(e)));
  return out;
}

std::expected<std::string, Error> read_auth_intent(const RecordReader& r) {
  auto text = TESMAR_TRY(r.optional_string("auth_intent"));
  if (!text) return std::string("sign_in");
  if (*text != "sign_in" && *text != "sign_up")
    return std::unexpected(core::json::unknown_variant(*text, {"sign_in", "sign_up"}));
  return *text;
}

}  // namespace

std::expected<HttpStudioCloudLoginRequest, Error> HttpStudioCloudLoginRequest::from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudLoginRequest"));
  HttpStudioCloudLoginRequest out;
  out.subject_id = TESMAR_TRY(r.optional_string("subject_id"));
  out.organization_id = TESMAR_TRY(r.optional_string("organization_id"));
  out.management_plane_url = TESMAR_TRY(r.optional_string("management_plane_url"));
  out.runtime_cell_url = TESMAR_TRY(r.optional_string("runtime_cell_url"));
  out.invite_code = TESMAR_TRY(r.optional_string("invite_code"));
  out.auth_intent = TESMAR_TRY(read_auth_intent(r));
  out.force_account_selection = TESMAR_TRY(flag(r, "force_account_selection"));
  out.wait_for_browser = TESMAR_TRY(flag(r, "wait_for_browser"));
  out.timeout_seconds = TESMAR_TRY(optional_u64(r, "timeout_seconds"));
  return out;
}

std::expected<HttpStudioCloudLoginCompleteRequest, Error> HttpStudioCloudLoginCompleteRequest::from_json_value(
    const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudLoginCompleteRequest"));
  HttpStudioCloudLoginCompleteRequest out;
  out.timeout_seconds = TESMAR_TRY(optional_u64(r, "timeout_seconds"));
  return out;
}

std::expected<HttpStudioCloudMagicAuthStartRequest, Error> HttpStudioCloudMagicAuthStartRequest::from_json_value(
    const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudMagicAuthStartRequest"));
  HttpStudioCloudMagicAuthStartRequest out;
  out.email = TESMAR_TRY(r.string("email"));
  out.management_plane_url = TESMAR_TRY(r.optional_string("management_plane_url"));
  out.invite_code = TESMAR_TRY(r.optional_string("invite_code"));
  return out;
}

std::expected<HttpStudioCloudMagicAuthCompleteRequest, Error> HttpStudioCloudMagicAuthCompleteRequest::from_json_value(
    const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudMagicAuthCompleteRequest"));
  HttpStudioCloudMagicAuthCompleteRequest out;
  out.email = TESMAR_TRY(r.string("email"));
  out.code = TESMAR_TRY(r.string("code"));
  out.management_plane_url = TESMAR_TRY(r.optional_string("management_plane_url"));
  out.runtime_cell_url = TESMAR_TRY(r.optional_string("runtime_cell_url"));
  out.invite_code = TESMAR_TRY(r.optional_string("invite_code"));
  return out;
}

std::expected<HttpStudioCloudSelectRequest, Error> HttpStudioCloudSelectRequest::from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudSelectRequest"));
  HttpStudioCloudSelectRequest out;
  out.project_id = TESMAR_TRY(r.string("project_id"));
  out.project_name = TESMAR_TRY(r.optional_string("project_name"));
  out.app_id = TESMAR_TRY(r.optional_string("app_id"));
  out.app_name = TESMAR_TRY(r.optional_string("app_name"));
  out.environment_id = TESMAR_TRY(r.optional_string("environment_id"));
  out.environment_name = TESMAR_TRY(r.optional_string("environment_name"));
  out.organization_name = TESMAR_TRY(r.optional_string("organization_name"));
  return out;
}

std::expected<HttpStudioCloudLineageRequest, Error> HttpStudioCloudLineageRequest::from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudLineageRequest"));
  HttpStudioCloudLineageRequest out;
  out.lineage_id = TESMAR_TRY(r.optional_string("lineage_id"));
  return out;
}

std::expected<HttpStudioCloudLifecycleRequest, Error> HttpStudioCloudLifecycleRequest::from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudLifecycleRequest"));
  HttpStudioCloudLifecycleRequest out;
  out.lineage_id = TESMAR_TRY(r.optional_string("lineage_id"));
  out.package_digest = TESMAR_TRY(r.optional_string("package_digest"));
  out.reason = TESMAR_TRY(r.optional_string("reason"));
  return out;
}

std::expected<HttpStudioCloudPublishRequest, Error> HttpStudioCloudPublishRequest::from_json_value(const Value& v) {
  const auto r = TESMAR_TRY(RecordReader::open(v, "struct HttpStudioCloudPublishRequest"));
  HttpStudioCloudPublishRequest out;
  out.project_id = TESMAR_TRY(r.string("project_id"));
  out.lineage_id = TESMAR_TRY(r.optional_string("lineage_id"));
  out.subject_id = TESMAR_TRY(r.optional_string("subject_id"));
  out.organization_id = TESMAR_TRY(r.optional_string("organization_id"));
  out.management_plane_url = TESMAR_TRY(r.optional_string("management_plane_url"));
  out.runtime_cell_url = TESMAR_TRY(r.optional_string("runtime_cell_url"));
  out.invite_code = TESMAR_TRY(r.optional_string("invite_code"));
  out.wait_for_browser = TESMAR_TRY(flag(r, "wait_for_browser"));
  out.timeout_seconds = TESMAR_TRY(optional_u64(r, "timeout_seconds"));
  out.project_name = TESMAR_TRY(r.optional_string("project_name"));
  out.app_id = TESMAR_TRY(r.optional_string("app_id"));
  out.app_name = TESMAR_TRY(r.optional_string("app_name"));
  out.environment_id = TESMAR_TRY(r.optional_string("environment_id"));
  out.environment_name = TESMAR_TRY(r.optional_string("environment_name"));
  out.organization_name = TESMAR_TRY(r.optional_string("organization_name"));
  out.token_scopes = TESMAR_TRY(strings(r, "token_scopes"));
  out.token_ttl_seconds = TESMAR_TRY(optional_u64(r, "token_ttl_seconds"));
  out.token_id = TESMAR_TRY(r.optional_string("token_id"));
  out.observed_class = TESMAR_TRY(r.optional_string("observed_class"));
  out.observe_payload_json = TESMAR_TRY(r.optional_string("observe_payload_json"));
  out.export_output = TESMAR_TRY(r.optional_string("export_output"));
  return out;
}

}  // namespace tesmar::cli::cloud_bridge
