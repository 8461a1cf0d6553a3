#include "cli/cloud/runtime_tokens.hpp"

#include <algorithm>
#include <cstdlib>

#include "cli/app/artifact_files.hpp"
#include "cli/cloud/client.hpp"
#include "core/digest/encoding.hpp"
#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first `n` characters of `text` that are hexadecimal digits.
std::string first_hex(std::string_view text, std::size_t n) {
  std::string out;
  for (char c : text) {
    if (out.size() == n) break;
    if (is_hex(c)) out += c;
  }
  return out;
}

bool has_scope(const std::vector<std::string>& scopes, std::string_view scope) {
  return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

json::Value texts_value(const std::vector<std::string>& texts) {
  json::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return json::Value(std::move(out));
}

bool loopback_endpoint(std::string_view url) {
  return url.find("://localhost") != std::string_view::npos || url.find("://127.0.0.1") != std::string_view::npos ||
         url.find("://[::1]") != std::string_view::npos;
}

std::string version_of(const CloudSession& session) {
  return std::string(is_live_session(session.management_plane_url) ? kLiveCloudManagementVersion
                                                                   : kLocalCloudCellVersion);
}

struct Loaded {
  fs::path app_dir;
  CloudPaths paths;
  CloudSession session;
};

std::expected<Loaded, AppCommandError> load(const fs::path& start) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(std::move(session.error()));
  return Loaded{std::move(*app_dir), std::move(paths), std::move(*session)};
}

json::Object token_request(const CloudSession& session, const CloudSelection& scope,
                           const std::optional<std::string>& token_id, const std::vector<std::string>& scopes,
                           std::uint64_t expires_in_seconds) {
  return json::Object{{"app_id", json::Value(scope.app_id)},
                      {"environment_id", json::Value(scope.environment_id)},
                      {"expires_in_seconds", json::Value(expires_in_seconds)},
                      {"organization_id", json::Value(session.organization_id)},
                      {"project_id", json::Value(scope.project_id)},
                      {"scopes", texts_value(scopes)},
                      {"token_id", token_id ? json::Value(*token_id) : json::Value()}};
}

// The stand-in answer of a local issue. The token is 16 random hex digits behind the local mark,
// and the digest covers it: a token derived from its own digest could be rebuilt by anyone who
// reads the session or cell file, which keep the digest.
std::expected<json::Value, AppCommandError> local_runtime_token_value(const CloudSession& session,
                                                                      const CloudSelection& scope,
                                                                      const std::optional<std::string>& token_id,
                                                                      const std::vector<std::string>& scopes) {
  const std::string now = core::time::system_timestamp_utc_millis();
  const std::string id = token_id && !core::text::trim(*token_id).empty() ? *token_id : "token_" + first_hex(now, 16);
  auto secret = random_bytes(8);
  if (!secret) return std::unexpected(cloud_error("failed to generate runtime token: " + secret.error()));
  const std::string token = std::string(kLocalRuntimeTokenPrefix) + core::digest::hex_encode(*secret);
  const std::string material =
      session.organization_id + ":" + scope.app_id + ":" + scope.environment_id + ":" + id + ":" + now;
  core::digest::Sha256 sha;
  update_digest_string(sha, kLocalRuntimeTokenLabel);
  update_digest_string(sha, material);
  update_digest_string(sha, token);
  const std::string digest = core::digest::digest_text(sha.finish());
  return json::Value(
      json::Object{{"status", json::Value("issued")},
                   {"token_id", json::Value(id)},
                   {"token", json::Value(token)},
                   {"token_digest", json::Value(digest)},
                   {"token_kind", json::Value("runtime")},
                   {"organization_id", json::Value(session.organization_id)},
                   {"project_id", json::Value(scope.project_id)},
                   {"app_id", json::Value(scope.app_id)},
                   {"environment_id", json::Value(scope.environment_id)},
                   {"scopes", texts_value(scopes)},
                   {"runtime_endpoint", json::Value(runtime_endpoint_for(session.runtime_cell_url, scope))},
                   {"secret_material_persisted", json::Value(false)},
                   {"runtime_truth", json::Value("cell-local")},
                   {"expires_at_epoch_ms", json::Value(0)}});
}

std::expected<CloudRuntimeTokenReceipt, AppCommandError> runtime_token_receipt(
    const CloudSession& session, const CloudSelection& scope, const json::Value& answer,
    std::string_view default_status, const std::optional<std::string>& old_token_id) {
  CloudRuntimeTokenReceipt r;
  r.version = version_of(session);
  r.provider = session.provider;
  r.status = json_string_or(answer, "status", default_status);
  auto token_id = json_required_string(answer, "token_id");
  if (!token_id) return std::unexpected(std::move(token_id.error()));
  r.token_id = std::move(*token_id);
  r.old_token_id = json_optional_string(answer, "old_token_id");
  if (!r.old_token_id) r.old_token_id = old_token_id;
  r.token = json_optional_string(answer, "token");
  auto digest = json_required_string(answer, "token_digest");
  if (!digest) return std::unexpected(std::move(digest.error()));
  r.token_digest = std::move(*digest);
  r.token_kind = json_string_or(answer, "token_kind", "runtime");
  r.organization_id = json_string_or(answer, "organization_id", session.organization_id);
  r.project_id = json_string_or(answer, "project_id", scope.project_id);
  r.app_id = json_string_or(answer, "app_id", scope.app_id);
  r.environment_id = json_string_or(answer, "environment_id", scope.environment_id);
  const std::string fallback = runtime_endpoint_for(session.runtime_cell_url, scope);
  const std::string candidate = json_string_or(answer, "runtime_endpoint", fallback);
  const std::string cell(core::text::trim(session.runtime_cell_url));
  const bool override_loopback = is_live_session(session.management_plane_url) && loopback_endpoint(candidate) &&
                                 is_live_session(cell) && !loopback_endpoint(cell);
  r.runtime_endpoint = override_loopback ? fallback : candidate;
  r.scopes = json_text_array(answer, "scopes").value_or(std::vector<std::string>{"observe", "export"});
  const json::Value* persisted = answer.find("secret_material_persisted");
  r.secret_material_persisted = persisted != nullptr && persisted->is_bool() && persisted->as_bool();
  r.runtime_truth = json_string_or(answer, "runtime_truth", "cell-local");
  return r;
}

std::expected<void, AppCommandError> remember_runtime_token(const fs::path& session_path, CloudSession& session,
                                                            const CloudRuntimeTokenReceipt& receipt) {
  session.runtime_token = CloudRuntimeTokenSession{receipt.token_id, receipt.token_digest, receipt.runtime_endpoint,
                                                   receipt.scopes, std::string(kLocalRuntimeTokenLabel)};
  return write_cloud_session(session_path, session);
}

std::expected<void, AppCommandError> remember_local_runtime_token(const fs::path& cell_path,
                                                                  const CloudRuntimeTokenReceipt& receipt) {
  auto cell = load_cell_state(cell_path);
  if (!cell) return std::unexpected(std::move(cell.error()));
  cell->runtime_tokens.push_back(CloudRuntimeTokenRecord{
      receipt.token_id, receipt.token_digest, receipt.app_id, receipt.environment_id, receipt.runtime_endpoint,
      receipt.scopes, receipt.status, core::time::system_timestamp_utc_millis()});
  return write_json(cell_path, *cell);
}

std::expected<void, AppCommandError> mark_local_runtime_token_revoked(const fs::path& cell_path,
                                                                      std::string_view token_id,
                                                                      std::string_view reason) {
  auto cell = load_cell_state(cell_path);
  if (!cell) return std::unexpected(std::move(cell.error()));
  bool changed = false;
  for (auto& row : cell->runtime_tokens) {
    if (row.token_id == token_id) {
      row.status = "revoked:" + std::string(reason);
      changed = true;
    }
  }
  if (!changed) {
    return std::unexpected(cloud_error("runtime token '" + std::string(token_id) +
                                       "' is not recorded for this app; issue or select a token before revoke"));
  }
  return write_json(cell_path, *cell);
}

}  // namespace

void CloudRuntimeTokenReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("status", status);
  w.member("token_id", token_id);
  if (old_token_id) w.member("old_token_id", *old_token_id);
  if (token) w.member("token", *token);
  w.member("token_digest", token_digest);
  w.member("token_kind", token_kind);
  w.member("organization_id", organization_id);
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("runtime_endpoint", runtime_endpoint);
  w.key("scopes");
  w.begin_array();
  for (const auto& s : scopes) w.string(s);
  w.end_array();
  w.key("secret_material_persisted");
  w.boolean(secret_material_persisted);
  w.member("runtime_truth", runtime_truth);
  w.end_object();
}

json::Value CloudRuntimeTokenReceipt::to_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

void CloudRuntimeTokenRevokeReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("status", status);
  w.member("token_id", token_id);
  w.member("organization_id", organization_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("runtime_truth", runtime_truth);
  w.member("revoked_at", revoked_at);
  w.end_object();
}

json::Value CloudRuntimeTokenRevokeReceipt::to_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::vector<std::string> normalized_runtime_scopes(const std::vector<std::string>& scopes) {
  std::vector<std::string> out;
  for (const auto& given : scopes) {
    std::string_view s = core::text::trim(given);
    if (s.size() >= 8 && s.starts_with("runtime:")) s.remove_prefix(8);
    if (s.empty() || has_scope(out, s)) continue;
    out.emplace_back(s);
  }
  if (out.empty()) out = {"observe", "export"};
  return out;
}

std::optional<CloudSelection> selected_scope_for_cloud_target(const CloudSession& session,
                                                              const LocalCloudCellState& cell,
                                                              const std::optional<std::string>& lineage_id) {
  if (session.selection) return session.selection;
  if (cell.live_activation && (!lineage_id || cell.live_activation->lineage_id == *lineage_id)) {
    const auto& a = *cell.live_activation;
    return CloudSelection{a.project_id, a.app_id, a.environment_id};
  }
  for (auto it = cell.deployments.rbegin(); it != cell.deployments.rend(); ++it) {
    if (!lineage_id || it->lineage_id == *lineage_id)
      return CloudSelection{it->project_id, it->app_id, it->environment_id};
  }
  return std::nullopt;
}

std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_issue_command(
    const fs::path& start, const CloudRuntimeTokenIssueCommand& command) {
  return execute_cloud_runtime_token_issue_command_inner(start, command, true);
}

std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_issue_command_inner(
    const fs::path& start, const CloudRuntimeTokenIssueCommand& command, bool remember) {
  auto loaded = load(start);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [app_dir, paths, session] = *loaded;
  auto cell = load_cell_state(paths.local_cell);
  if (!cell) return std::unexpected(std::move(cell.error()));
  auto scope = selected_scope_for_cloud_target(session, *cell, std::nullopt);
  if (!scope) {
    return std::unexpected(
        cloud_error("run `tesmar cloud select --project <id> --environment <id>` before token issue"));
  }
  const auto scopes = normalized_runtime_scopes(command.scopes);
  json::Value answer;
  if (is_live_session(session.management_plane_url)) {
    auto issued = live_management_json_request(
        session, "POST", "/api/v0/tokens/runtime",
        json::Value(token_request(session, *scope, command.token_id, scopes, command.expires_in_seconds)), {201});
    if (!issued) return std::unexpected(std::move(issued.error()));
    answer = std::move(*issued);
  } else {
    auto local = local_runtime_token_value(session, *scope, command.token_id, scopes);
    if (!local) return std::unexpected(std::move(local.error()));
    answer = std::move(*local);
  }
  auto receipt = runtime_token_receipt(session, *scope, answer, "issued", std::nullopt);
  if (!receipt) return receipt;
  if (remember) {
    if (auto r = remember_runtime_token(paths.session, session, *receipt); !r) return std::unexpected(r.error());
    if (auto r = remember_local_runtime_token(paths.local_cell, *receipt); !r) return std::unexpected(r.error());
  }
  return receipt;
}

std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_rotate_command(
    const fs::path& start, const CloudRuntimeTokenRotateCommand& command) {
  auto loaded = load(start);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [app_dir, paths, session] = *loaded;
  auto scope = selected_scope(session);
  if (!scope) return std::unexpected(std::move(scope.error()));
  const auto scopes = normalized_runtime_scopes(command.scopes);
  const bool live = is_live_session(session.management_plane_url);
  json::Value answer;
  if (live) {
    json::Object body = token_request(session, *scope, command.token_id, scopes, command.expires_in_seconds);
    body["rotate_from_token_id"] = json::Value(command.from_token_id);
    auto rotated = live_management_json_request(session, "POST", "/api/v0/tokens/runtime/rotate",
                                                json::Value(std::move(body)), {201});
    if (!rotated) return std::unexpected(std::move(rotated.error()));
    answer = std::move(*rotated);
  } else {
    auto local = local_runtime_token_value(session, *scope, command.token_id, scopes);
    if (!local) return std::unexpected(std::move(local.error()));
    answer = std::move(*local);
    answer.as_object()["status"] = json::Value("rotated");
    answer.as_object()["old_token_id"] = json::Value(command.from_token_id);
  }
  auto receipt = runtime_token_receipt(session, *scope, answer, "rotated", command.from_token_id);
  if (!receipt) return receipt;
  if (auto r = remember_runtime_token(paths.session, session, *receipt); !r) return std::unexpected(r.error());
  if (live) return receipt;
  if (auto r = mark_local_runtime_token_revoked(paths.local_cell, command.from_token_id, "rotated"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = remember_local_runtime_token(paths.local_cell, *receipt); !r) return std::unexpected(r.error());
  return receipt;
}

std::expected<CloudRuntimeTokenRevokeReceipt, AppCommandError> execute_cloud_runtime_token_revoke_command(
    const fs::path& start, const std::string& token_id, const std::optional<std::string>& reason) {
  auto loaded = load(start);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto& [app_dir, paths, session] = *loaded;
  auto scope = selected_scope(session);
  if (!scope) return std::unexpected(std::move(scope.error()));
  const bool live = is_live_session(session.management_plane_url);
  CloudRuntimeTokenRevokeReceipt r;
  r.version = version_of(session);
  r.provider = session.provider;
  r.token_id = token_id;
  r.organization_id = session.organization_id;
  r.app_id = scope->app_id;
  r.environment_id = scope->environment_id;
  r.status = "revoked";
  r.runtime_truth = "cell-local";
  if (live) {
    json::Object body{{"app_id", json::Value(scope->app_id)},
                      {"environment_id", json::Value(scope->environment_id)},
                      {"organization_id", json::Value(session.organization_id)},
                      {"reason", json::Value(reason.value_or("user_revoked"))},
                      {"token_id", json::Value(token_id)}};
    auto answer = live_management_json_request(session, "POST", "/api/v0/tokens/runtime/revoke",
                                               json::Value(std::move(body)), {202});
    if (!answer) return std::unexpected(std::move(answer.error()));
    r.status = json_string_or(*answer, "status", "revoked");
    r.runtime_truth = json_string_or(*answer, "runtime_truth", "cell-local");
  } else if (auto marked =
                 mark_local_runtime_token_revoked(paths.local_cell, token_id, reason.value_or("user_revoked"));
             !marked) {
    return std::unexpected(marked.error());
  }
  if (session.runtime_token && session.runtime_token->token_id == token_id) {
    session.runtime_token.reset();
    if (auto written = write_cloud_session(paths.session, session); !written) return std::unexpected(written.error());
  }
  r.revoked_at = core::time::system_timestamp_utc_millis();
  return r;
}

std::optional<std::string> optional_runtime_token(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& token_env) {
  if (token) {
    auto trimmed = core::text::trim(*token);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  const std::string name(core::text::trim(token_env.value_or("TESMAR_RUNTIME_TOKEN")));
  if (name.empty()) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !core::text::is_valid_utf8(value)) return std::nullopt;
  auto trimmed = core::text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

CloudRuntimeTokenState runtime_token_state_from_record(const CloudRuntimeTokenRecord& record, std::string state) {
  return CloudRuntimeTokenState{std::move(state), record.scopes, record.token_id, record.token_digest};
}

CloudRuntimeTokenState cloud_runtime_token_state(const CloudSession& session,
                                                 const std::vector<CloudRuntimeTokenRecord>& rows,
                                                 const CloudSelection& scope) {
  auto belongs = [&](const CloudRuntimeTokenRecord& r) {
    return r.app_id == scope.app_id && r.environment_id == scope.environment_id;
  };
  auto revoked = [](const CloudRuntimeTokenRecord& r) { return r.status.starts_with("revoked"); };
  const CloudRuntimeTokenRecord* usable = nullptr;
  const CloudRuntimeTokenRecord* last_of_scope = nullptr;
  for (const auto& row : rows) {
    if (!belongs(row)) continue;
    last_of_scope = &row;
    if (!revoked(row) && has_scope(row.scopes, "observe")) usable = &row;
  }
  if (session.runtime_token) {
    const auto& ref = *session.runtime_token;
    const CloudRuntimeTokenRecord* same = nullptr;
    for (const auto& row : rows) {
      if (row.token_id == ref.token_id && belongs(row)) same = &row;
    }
    auto from_ref = [&](std::string state) {
      return CloudRuntimeTokenState{std::move(state), ref.scopes, ref.token_id, ref.token_digest};
    };
    if (same != nullptr && revoked(*same)) {
      return usable ? runtime_token_state_from_record(*usable, "available") : from_ref("revoked");
    }
    if (has_scope(ref.scopes, "observe")) return from_ref("available");
    return usable ? runtime_token_state_from_record(*usable, "available") : from_ref("insufficient_scope");
  }
  if (usable) return runtime_token_state_from_record(*usable, "available");
  if (last_of_scope)
    return runtime_token_state_from_record(*last_of_scope, revoked(*last_of_scope) ? "revoked" : "missing");
  return CloudRuntimeTokenState{"missing", {}, std::nullopt, std::nullopt};
}

CommandErrorCode hosted_runtime_error_code(std::string_view text) {
  if (text.find("provider binding missing") != std::string_view::npos) {
    return CommandErrorCode::HostedEffectProviderBindingMissing;
  }
  if (text.find("provider") != std::string_view::npos || text.find("egress") != std::string_view::npos) {
    return CommandErrorCode::HostedEffectProviderUnavailable;
  }
  return CommandErrorCode::HostedEvaluatorTrap;
}

}  // namespace tesmar::cli::app::cloud
