// The Studio's e-mail one-time-code sign-in (called by the development server's cloud routes):
// the start asks the management plane to send a code and stores nothing; the completion sends
// the address and code and stores the signed-in session. Against the local simulated cloud the
// start answers at once and any non-blank code signs in. Also `cloud_session_from_authenticated_
// response`, which the hosted browser sign-in shares.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/login.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudMagicAuthStartCommand {
  std::string email;
  std::optional<std::string> management_url;
  std::optional<std::string> invite_code;
};

struct CloudMagicAuthCompleteCommand {
  std::string email;
  std::string code;
  std::optional<std::string> management_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
};

struct CloudMagicAuthStartReceipt {
  std::string version{kCloudSessionVersion};
  std::string provider;
  std::string status;
  std::string email;
  std::string management_plane_url;
  std::optional<std::string> expires_at;    // left out when absent
  std::optional<std::uint64_t> expires_in;  // left out when absent
  CloudAuthClient auth_client = CloudAuthClient::Studio;

  void write_json(core::json::Writer& w) const;
  core::json::Value to_value() const;
};

std::expected<CloudMagicAuthStartReceipt, AppCommandError> execute_cloud_magic_auth_start_command(
    const std::filesystem::path& start, const CloudMagicAuthStartCommand& command);

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_magic_auth_complete_command(
    const std::filesystem::path& start, const CloudMagicAuthCompleteCommand& command);

// The signed-in session an authenticated answer describes; "live login response omitted
// session_token_digest" without that text.
std::expected<CloudSession, AppCommandError> cloud_session_from_authenticated_response(
    const core::json::Value& answer, std::string_view fallback_subject, std::string_view management_url,
    std::string_view runtime_cell_url, CloudAuthClient client, CloudAuthIntent intent);

}  // namespace tesmar::cli::app::cloud
