// Runtime tokens: the bearer credentials with which the data commands talk to a runtime cell.
// `tesmar cloud token issue|rotate|revoke` ask the management plane (or, for a session of the
// local simulated cloud, derive and record them in the local cell file); the session keeps a
// reference to the token issued last (id, digest, endpoint, scopes) and the local cell keeps rows
// of id and digest. The plain-text token exists only in the issue or rotate answer and the receipt
// built from it: nothing writes it to a file. Also how the data commands find the token a user
// supplies, judge the state of a scope's token and classify hosted runtime failures.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudRuntimeTokenIssueCommand {
  std::vector<std::string> scopes;
  std::optional<std::string> token_id;
  std::uint64_t expires_in_seconds = 300;
};

struct CloudRuntimeTokenRotateCommand {
  std::string from_token_id;
  std::vector<std::string> scopes;
  std::optional<std::string> token_id;
  std::uint64_t expires_in_seconds = 300;
};

struct CloudRuntimeTokenReceipt {
  std::string version;
  std::string provider;
  std::string status;
  std::string token_id;
  std::optional<std::string> old_token_id;  // left out when absent
  std::optional<std::string> token;         // the plain-text token, shown once; left out when absent
  std::string token_digest;
  std::string token_kind;
  std::string organization_id;
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string runtime_endpoint;
  std::vector<std::string> scopes;
  bool secret_material_persisted = false;
  std::string runtime_truth;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

struct CloudRuntimeTokenRevokeReceipt {
  std::string version;
  std::string provider;
  std::string status;
  std::string token_id;
  std::string organization_id;
  std::string app_id;
  std::string environment_id;
  std::string runtime_truth;
  std::string revoked_at;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

// What a data command learns about the token of a scope.
struct CloudRuntimeTokenState {
  std::string state;  // "available", "revoked", "insufficient_scope", "missing"
  std::vector<std::string> scopes;
  std::optional<std::string> token_id;
  std::optional<std::string> token_digest;
  friend bool operator==(const CloudRuntimeTokenState&, const CloudRuntimeTokenState&) = default;
};

// Fixed texts of local tokens: the 14-character token mark and the 13-character digest label
// (also the `expires_at` of a remembered token reference).
inline constexpr std::string_view kLocalRuntimeTokenPrefix = "tsmr_v1_local_";
inline constexpr std::string_view kLocalRuntimeTokenLabel = "tesmar-rt-tok";

std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_issue_command(
    const std::filesystem::path& start, const CloudRuntimeTokenIssueCommand& command);
// `remember` off: the token is issued for the caller's own request and leaves no trace in a file.
std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_issue_command_inner(
    const std::filesystem::path& start, const CloudRuntimeTokenIssueCommand& command, bool remember);
std::expected<CloudRuntimeTokenReceipt, AppCommandError> execute_cloud_runtime_token_rotate_command(
    const std::filesystem::path& start, const CloudRuntimeTokenRotateCommand& command);
std::expected<CloudRuntimeTokenRevokeReceipt, AppCommandError> execute_cloud_runtime_token_revoke_command(
    const std::filesystem::path& start, const std::string& token_id, const std::optional<std::string>& reason);

// Trimmed, "runtime:" dropped, blanks and repeats skipped; none left gives "observe", "export".
std::vector<std::string> normalized_runtime_scopes(const std::vector<std::string>& scopes);

// The scope of a cloud target: the session's selection, else the local cell's live activation
// (of the lineage, when one is given), else its newest deployment of the lineage (the newest of
// all without one).
std::optional<CloudSelection> selected_scope_for_cloud_target(const CloudSession& session,
                                                              const LocalCloudCellState& cell,
                                                              const std::optional<std::string>& lineage_id);

// The token the user supplies: `--token` trimmed when not blank, else the variable named by
// `--token-env` (default TESMAR_RUNTIME_TOKEN) trimmed when set and not blank.
std::optional<std::string> optional_runtime_token(const std::optional<std::string>& token,
                                                  const std::optional<std::string>& token_env);

CloudRuntimeTokenState cloud_runtime_token_state(const CloudSession& session,
                                                 const std::vector<CloudRuntimeTokenRecord>& rows,
                                                 const CloudSelection& scope);
CloudRuntimeTokenState runtime_token_state_from_record(const CloudRuntimeTokenRecord& record, std::string state);

// The stable code of a hosted runtime failure text (case-sensitive substring tests).
CommandErrorCode hosted_runtime_error_code(std::string_view text);

}  // namespace tesmar::cli::app::cloud
