// The one HTTP client of the cloud commands: every exchange with the hosted management plane and
// with a runtime cell goes through `cloud_http_exchange` (the raw exchange, for callers that read
// statuses and bodies themselves) or the JSON helpers above it. A session whose management URL
// does not start with "http://" or "https://" belongs to the local simulated cell and is never
// sent anything (`is_live_session`).
//
// Invariants of every exchange: plain http:// only to loopback hosts (anything else must be
// https://, with libcurl's certificate and host-name checks left on); a connect and a total
// time-out (TESMAR_CLOUD_HTTP_CONNECT_TIMEOUT_MS, TESMAR_CLOUD_HTTP_TIMEOUT_MS); redirects are
// never followed (a redirect would carry the bearer elsewhere) and come back as their status;
// an answer body quoted in an error is cut to 240 characters with bearer texts redacted.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/session_files.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::app::cloud {

// True exactly when `url` starts with "http://" or "https://" (case-sensitive).
bool is_live_session(std::string_view url);
// The URL without any trailing "/".
std::string without_trailing_slashes(std::string_view url);

// Each byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hex):
// the one form in which ids and query values are placed into endpoint URLs.
std::string percent_encode(std::string_view text);

// A body text as an error may quote it: known secrets and "Bearer ..." values replaced by
// "[redacted]", then cut to `limit` characters (whole UTF-8 characters).
inline constexpr std::size_t kQuotedBodyLimit = 240;
std::string quoted_body(std::string_view body, const std::vector<std::string>& secrets = {},
                        std::size_t limit = kQuotedBodyLimit);

struct CloudHttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{120'000};
};
// The defaults above, overridden by the two variables when they hold a positive decimal.
CloudHttpTimeouts cloud_http_timeouts();

struct CloudHttpRequest {
  std::string method;
  std::string url;
  std::optional<std::string> body;    // sent as given; none sends no body
  std::optional<std::string> bearer;  // "Authorization: Bearer {bearer}"
  // "Accept" and "Content-Type" are always "application/json"; more headers may be added.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct CloudHttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// One exchange under the invariants above. The error is the transport's description (or the
// refusal of a plain-http URL to a non-loopback host); an answer of any status is an answer.
std::expected<CloudHttpAnswer, std::string> cloud_http_exchange(const CloudHttpRequest& request);

// The general JSON request. Errors ("cloud command failed: " and):
//   "{label} failed: {transport error}"
//   "{label} returned HTTP {status}: {detail}"      status >= 400; detail: the body's `error`
//                                                    text, else the body (both bounded, redacted)
//   "{label} returned HTTP {status}; expected one of [a, b]"
//   "failed to read {label} response: {error}" / "failed to decode {label} response: {error}"
// An empty or blank accepted body gives JSON null.
std::expected<core::json::Value, AppCommandError> http_json_request(std::string_view method, std::string_view url,
                                                                    const std::optional<core::json::Value>& body,
                                                                    const std::optional<std::string>& bearer,
                                                                    std::initializer_list<std::uint16_t> accepted,
                                                                    std::string_view label);

// `http_json_request` to the session's management URL (trailing "/" removed) + `path`, with the
// session's credential as bearer and the label "live management".
std::expected<core::json::Value, AppCommandError> live_management_json_request(
    const CloudSession& session, std::string_view method, std::string_view path,
    const std::optional<core::json::Value>& body, std::initializer_list<std::uint16_t> accepted);

// An unauthenticated POST for the sign-in flows (one or two accepted statuses); an error answer's
// detail gathers `error` (text or its `code` and `message`), `code`, `message`, `detail`,
// `error_description` and `request_id`, joined with ": ". Errors:
//   "{label} failed: {e}", "{label} returned HTTP {status}", "{label} returned HTTP {status}: {detail}",
//   "failed to read {label} response: {e}", "failed to decode {label} response: {e}" (also for an
//   empty body).
std::expected<core::json::Value, AppCommandError> live_json_post(std::string_view url, const core::json::Value& body,
                                                                 std::initializer_list<std::uint16_t> accepted,
                                                                 std::string_view label);

// The health probe: true without a request for a URL that is not live; else whether GET
// {url}/api/v0/health answers 200 with an empty or JSON body.
bool cloud_management_plane_available(std::string_view management_url);

// The session's selection; "run `tesmar cloud select --project <id> --environment <id>` before
// deploy" without one.
std::expected<CloudSelection, AppCommandError> selected_scope(const CloudSession& session);
// The stored runtime token's endpoint, else `runtime_endpoint_for` the cell URL and the selection.
std::expected<std::string, AppCommandError> runtime_endpoint(const CloudSession& session);
// "{base without trailing /}/v0/apps/{app}/envs/{environment}", the ids percent-encoded.
std::string runtime_endpoint_for(std::string_view base, const CloudSelection& scope);

// The member's text (an empty one too); "live login response omitted {key}" otherwise.
std::expected<std::string, AppCommandError> json_required_string(const core::json::Value& value, std::string_view key);
// The member's text, else `fallback`.
std::string json_string_or(const core::json::Value& value, std::string_view key, std::string_view fallback);
// The member's text when it is a JSON string, else none.
std::optional<std::string> json_optional_string(const core::json::Value& value, std::string_view key);
// The text elements of the member's array in order (others skipped), or none when it is no array.
std::optional<std::vector<std::string>> json_text_array(const core::json::Value& value, std::string_view key);
// A non-negative integer member, else none (negative and fractional numbers count as absent).
std::optional<std::uint64_t> json_u64(const core::json::Value& value, std::string_view key);

// The runtime cell base URL of a live session: `given` trimmed when not blank; else
// TESMAR_RUNTIME_CELL_URL, else TESMAR_RUNTIME_URL (trimmed, when not blank); else the hosted
// service's built-in cell URL.
inline constexpr std::string_view kDefaultRuntimeCellUrl = "https://cell.tesmar.cloud";
std::string live_runtime_cell_url(const std::optional<std::string>& given);

// The --payload-json option as JSON, else {"source":"tesmar-cli"}; "failed to decode
// --payload-json: {e}".
std::expected<core::json::Value, AppCommandError> parse_payload_json(const std::optional<std::string>& text);

// 32 random bytes as URL-safe base64 without padding (43 characters); "failed to generate PKCE
// randomness: {e}".
std::expected<std::string, AppCommandError> random_base64url();
// `n` bytes from the operating system's random source, or the system's error text.
std::expected<std::string, std::string> random_bytes(std::size_t n);

// Appends the candidate's trimmed text unless it is absent, not a string, blank or already there.
void push_json_string(const core::json::Value* candidate, std::vector<std::string>& parts);

}  // namespace tesmar::cli::app::cloud
