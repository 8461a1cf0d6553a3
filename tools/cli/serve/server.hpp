// The development server (`tesmar serve`, `tesmar studio serve` and the Studio's in-process
// copy): a local HTTP/1.1 API over one app directory. Start checks the bind address and the
// exposure rule, loads the manifest once (app id, credentials, redaction policy), binds the
// listener and starts the accept loop; each connection is served on a thread of its own, one
// request per connection, through the router (router.hpp). Everything a request needs of the
// app is loaded again per request; only `ServeState` lives across requests, immutable except
// for the run coordinator, the Studio job registry and the pending cloud sign-ins, each behind
// its own mutex.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/http/accept_loop.hpp"
#include "cli/http/request.hpp"
#include "cli/serve/jobs.hpp"
#include "cli/serve/run_coordinator.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/serve/utilities.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/redaction/redaction_policy.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::serve {

// Bounds on what a client can make the server hold before it is authenticated.
struct ServeLimits {
  std::uint64_t max_body_bytes = http::kDefaultMaxBodyBytes;  // a longer body is answered 413 unread
  std::size_t max_connections = 256;                          // served at once; one more is answered 503
  std::size_t max_waiting_connections = 1024;                 // silent ones held; the oldest is closed
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds head_timeout{10000};  // from accept to the end of the head
  std::chrono::milliseconds request_timeout{60000};
  std::chrono::milliseconds write_timeout{5000};
  std::size_t max_studio_events = kDefaultMaxStudioEvents;  // the Studio event log keeps the newest
  std::size_t max_studio_jobs = kDefaultMaxStudioJobs;      // job records kept for reads
};

struct ServeCommand {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  std::optional<std::string> bearer_token;
  bool allow_non_loopback = false;
  bool allow_local_auth_fixture = false;
  ServeLimits limits;
};

inline constexpr std::string_view kServeReceiptVersion = "tesmar_serve_v1";
inline constexpr std::string_view kInspectionProtocolVersion = "1.0.0";

struct ServeReceipt {
  std::string version = std::string(kServeReceiptVersion);
  shell::runtime_version::RuntimeIdentity runtime_identity;
  std::string app_id;
  std::string app_dir;
  std::string listen_addr;
  bool loopback_only = true;
  bool auth_required = false;
  std::vector<std::string> protected_endpoints;
  bool credential_redaction_active = false;
  std::uint64_t unresolved_credential_ref_count = 0;
  std::string inspection_protocol_version = std::string(kInspectionProtocolVersion);
  std::string inspection_descriptor_path;
  std::optional<std::string> inspection_listen_addr;
  ServeRetentionStatus retention;
  // All fourteen members in this order, `inspection_listen_addr` as null when absent.
  void write_json(core::json::Writer& w) const;
};

// The hosted browser sign-ins that have been started and not yet completed, keyed by the
// sign-in's `state`, each with what its completion needs (the cloud library's pending record,
// held as it is: it carries the proof-key verifier, which is never written anywhere). Bounded and
// expiring, so that a
// client that starts sign-ins and never finishes them cannot make a long-lived server grow: an
// entry older than its lifetime is gone, and past the limit the oldest entry is dropped.
class CloudAuthPending {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::chrono::seconds kLifetime{600};

  // An entry under the same state is replaced.
  void insert(std::string state, std::any pending, Clock::time_point now = Clock::now());
  // Removes and returns the entry; nothing when there is none or it has expired.
  std::optional<std::any> take(std::string_view state, Clock::time_point now = Clock::now());
  std::size_t size(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    std::any pending;
    Clock::time_point started;
  };
  void drop_expired(Clock::time_point now);  // lock held
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

class RouteTable;

struct ServeState {
  std::filesystem::path app_dir;
  ServeReceipt receipt;
  std::shared_ptr<LineageRunCoordinator> runs;
  std::shared_ptr<StudioJobRegistry> jobs;
  std::shared_ptr<CloudAuthPending> cloud_auth_pending;
  std::optional<std::string> bearer_token;
  shell::redaction::RedactionPolicy redaction;
  bool allow_local_auth_fixture = false;
  ServeLimits limits;
  std::shared_ptr<const RouteTable> routes;
};

class ServeServer {
 public:
  // Finds the app from `start`, checks the address and exposure, binds and starts accepting.
  static std::expected<ServeServer, ServeError> start(const std::filesystem::path& start, ServeCommand command);
  // The same with another route table (tests, and later route sets).
  static std::expected<ServeServer, ServeError> start_with_routes(const std::filesystem::path& start,
                                                                  ServeCommand command,
                                                                  std::shared_ptr<const RouteTable> routes);

  ServeServer(ServeServer&&) noexcept = default;
  ServeServer& operator=(ServeServer&&) noexcept = default;
  ~ServeServer() { stop(); }

  const ServeReceipt& receipt() const { return receipt_; }
  const std::shared_ptr<LineageRunCoordinator>& runs() const { return runs_; }
  const std::shared_ptr<StudioJobRegistry>& jobs() const { return jobs_; }
  // Stops accepting, then waits for the requests being served (reading ends, answers finish).
  void stop();

 private:
  ServeServer() = default;
  ServeReceipt receipt_;
  std::shared_ptr<LineageRunCoordinator> runs_;
  std::shared_ptr<StudioJobRegistry> jobs_;
  std::unique_ptr<http::AcceptLoop> accept_;
};

// IPv4 with first octet 127, or exactly ::1.
bool is_loopback_host(const http::IpAddress& ip);

}  // namespace tesmar::cli::serve
