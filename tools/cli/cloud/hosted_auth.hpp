// The Studio's browser sign-in through the identity provider's hosted page: an OAuth
// authorization-code flow with PKCE (S256) brokered by the management plane. The start draws the
// state and the code verifier, asks for the authorization URL and stores a pending session; the
// caller keeps the returned pending record (with the verifier, which is never written to a file)
// until the browser returns to its callback; the callback checks the state and exchanges the code;
// the completion waits for the signed-in session through the session file.
//
// `HostedAuthPendingStore` is the caller's keeping of pending records: bounded, each entry
// expiring, each taken at most once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cli/app/app_command_error.hpp"
#include "cli/cloud/login.hpp"
#include "cli/cloud/session_files.hpp"

namespace tesmar::cli::app::cloud {

struct CloudHostedAuthStartCommand {
  std::string subject;
  std::string organization;
  std::string management_url;
  std::string redirect_uri;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
  bool force_account_selection = false;
};

struct CloudHostedAuthPending {
  std::string state;
  std::string state_digest;
  std::string code_verifier;  // memory only; sent once, in the code exchange
  std::string redirect_uri;
  std::string management_url;
  std::string runtime_cell_url;
  std::string subject;
  CloudAuthClient auth_client = CloudAuthClient::Studio;
  CloudAuthIntent auth_intent = CloudAuthIntent::SignIn;
};

struct CloudHostedAuthCallbackCommand {
  std::string code;
  std::string state;
  CloudHostedAuthPending pending;
};

// The fixed label hashed first into a local state digest (24 characters).
inline constexpr std::string_view kHostedStateDigestLabel = "tesmar-hosted-auth-state";

// S256: URL-safe base64 (no padding) of the SHA-256 of the verifier's characters.
std::string pkce_code_challenge(std::string_view verifier);

std::expected<std::pair<CloudLoginReceipt, CloudHostedAuthPending>, AppCommandError>
execute_cloud_hosted_auth_start_command(const std::filesystem::path& start, const CloudHostedAuthStartCommand& command);

std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_hosted_auth_callback_command(
    const std::filesystem::path& start, const CloudHostedAuthCallbackCommand& command);

// Waits (re-reading the session file once a second) for a pending hosted sign-in; finishes a
// pending device sign-in by polling; returns at once for a signed-in session.
std::expected<CloudLoginReceipt, AppCommandError> execute_cloud_login_complete_command(
    const std::filesystem::path& start, std::uint64_t timeout_seconds);

// Pending hosted sign-ins keyed by state. At most `capacity` entries (a new one pushes out the
// oldest); an entry older than `lifetime` is gone. Thread-safe.
class HostedAuthPendingStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;
  static constexpr std::chrono::seconds kDefaultLifetime{600};

  explicit HostedAuthPendingStore(std::size_t capacity = kDefaultCapacity,
                                  std::chrono::steady_clock::duration lifetime = kDefaultLifetime)
      : capacity_(capacity == 0 ? 1 : capacity), lifetime_(lifetime) {}

  void put(CloudHostedAuthPending pending,
           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Removes and returns the entry of `state` when it is there and not expired.
  std::optional<CloudHostedAuthPending> take(
      std::string_view state, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  std::size_t size() const;

 private:
  struct Entry {
    CloudHostedAuthPending pending;
    std::chrono::steady_clock::time_point added;
  };
  void drop_expired(std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::chrono::steady_clock::duration lifetime_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tesmar::cli::app::cloud
