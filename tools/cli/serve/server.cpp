#include "cli/serve/server.hpp"

#include <algorithm>
#include <cstdlib>

#include "cli/http/response.hpp"
#include "cli/serve/router.hpp"
#include "cli/serve/routes.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve {
namespace {

const std::vector<std::string> kProtectedEndpoints = {"/healthz",
                                                      "/v1/status",
                                                      "/v1/runtime/identity",
                                                      "/v1/inspection",
                                                      "/v1/session",
                                                      "/v1/actor-context",
                                                      "/v1/observations/catalog",
                                                      "/v1/observations/preview",
                                                      "/v1/observations/append",
                                                      "/v1/projections"};

void optional_string(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

std::uint64_t credential_ref_count(const shell::manifest::TesmarManifest& manifest) {
  std::uint64_t n = 0;
  auto named = [](const std::optional<std::string>& ref) { return ref && !core::text::is_blank(*ref); };
  for (const auto& [name, resource] : manifest.resources.http) n += named(resource.credential_ref) ? 1 : 0;
  for (const auto& [name, resource] : manifest.resources.model) n += named(resource.credential_ref) ? 1 : 0;
  return n;
}

// What a connection refused at the cap is told, rendered once at start.
std::string busy_answer(const shell::redaction::RedactionPolicy& policy, std::size_t max_connections) {
  core::json::Object error;
  error.emplace("code", "server.busy");
  error.emplace("message",
                "the server is serving its limit of " + std::to_string(max_connections) + " connections; retry later");
  core::json::Object body;
  body.emplace("error", std::move(error));
  auto text = policy.render_json(core::json::Value(std::move(body)));
  return http::frame_answer(503, http::kJsonType, text ? *text : std::string());
}

}  // namespace

bool is_loopback_host(const http::IpAddress& ip) { return ip.is_loopback(); }

void CloudAuthPending::drop_expired(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.started >= kLifetime; });
}

void CloudAuthPending::insert(std::string state, std::any pending, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  entries_.erase(state);
  while (entries_.size() >= kMaxEntries) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.started < b.second.started; });
    entries_.erase(oldest);
  }
  entries_.emplace(std::move(state), Entry{std::move(pending), now});
}

std::optional<std::any> CloudAuthPending::take(std::string_view state, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = entries_.find(state);
  if (it == entries_.end()) return std::nullopt;
  auto pending = std::move(it->second.pending);
  entries_.erase(it);
  return pending;
}

std::size_t CloudAuthPending::size(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  drop_expired(now);
  return entries_.size();
}

void ServeReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.key("runtime_identity");
  runtime_identity.write_json(w);
  w.member("app_id", app_id);
  w.member("app_dir", app_dir);
  w.member("listen_addr", listen_addr);
  w.key("loopback_only");
  w.boolean(loopback_only);
  w.key("auth_required");
  w.boolean(auth_required);
  w.key("protected_endpoints");
  w.begin_array();
  for (const auto& e : protected_endpoints) w.string(e);
  w.end_array();
  w.key("credential_redaction_active");
  w.boolean(credential_redaction_active);
  w.key("unresolved_credential_ref_count");
  w.unsigned_integer(unresolved_credential_ref_count);
  w.member("inspection_protocol_version", inspection_protocol_version);
  w.member("inspection_descriptor_path", inspection_descriptor_path);
  optional_string(w, "inspection_listen_addr", inspection_listen_addr);
  w.key("retention");
  retention.write_json(w);
  w.end_object();
}

std::expected<ServeServer, ServeError> ServeServer::start(const std::filesystem::path& start, ServeCommand command) {
  return start_with_routes(start, std::move(command), default_route_table());
}

std::expected<ServeServer, ServeError> ServeServer::start_with_routes(const std::filesystem::path& start,
                                                                      ServeCommand command,
                                                                      std::shared_ptr<const RouteTable> routes) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir) return std::unexpected(ServeError{ServeError::Manifest{std::move(app_dir.error())}});
  auto loaded = shell::manifest::LoadedManifest::load(*app_dir);
  if (!loaded) return std::unexpected(ServeError{ServeError::Manifest{std::move(loaded.error())}});
  const auto& manifest = loaded->manifest();
  const std::uint64_t ref_count = credential_ref_count(manifest);
  const auto credentials = shell::redaction::resolve_manifest_credentials(manifest);

  const std::string_view host = core::text::trim(command.host);
  std::optional<http::IpAddress> ip;
  if (core::text::eq_ignore_ascii_case(host, "localhost")) {
    ip = http::IpAddress::v4_loopback();
  } else {
    ip = http::IpAddress::parse(host);
  }
  if (!ip) return std::unexpected(ServeError{ServeError::InvalidBindHost{command.host}});

  std::optional<std::string> token;
  if (command.bearer_token && !core::text::is_blank(*command.bearer_token)) {
    token = std::string(core::text::trim(*command.bearer_token));
  }
  const bool loopback = is_loopback_host(*ip);
  if (!loopback && !command.allow_non_loopback) {
    return std::unexpected(ServeError{ServeError::NonLoopbackBind{command.host}});
  }
  // A server reachable from other machines always demands the token.
  if (!loopback && !token) return std::unexpected(ServeError{ServeError::NonLoopbackWithoutToken{command.host}});

  const bool fixture = command.allow_local_auth_fixture || env_flag_on("TESMAR_STUDIO_LOCAL_AUTH_FIXTURE");
  const std::filesystem::path app_path(*app_dir);
  const auto descriptor_file = shell::inspection::descriptor_path(app_path);
  auto descriptor = shell::inspection::read_descriptor(app_path);

  auto policy = shell::redaction::RedactionPolicy::from_resolved_credentials(credentials);
  if (token) policy = policy.with_secret_values({*token});

  // Creating the store is the one write that SQLite cannot wait out when several requests of a
  // fresh app open it at once; doing it here leaves the requests only ordinary transactions. A
  // failure is left to the requests, which report it.
  (void)shell::store::ObservationStore::open_app(app_path);

  auto listener = http::Listener::bind(*ip, command.port);
  if (!listener) {
    const http::SocketAddress address{*ip, command.port};
    return std::unexpected(ServeError{ServeError::Bind{address.text(), http::error_text(listener.error())}});
  }

  ServeReceipt receipt;
  receipt.runtime_identity = shell::runtime_version::studio_serve_runtime_identity();
  receipt.app_id = manifest.app_id;
  receipt.app_dir = shell::inspection::path_text(app_path);
  receipt.listen_addr = listener->local_address().text();
  receipt.loopback_only = loopback;
  receipt.auth_required = token.has_value();
  receipt.protected_endpoints = kProtectedEndpoints;
  receipt.credential_redaction_active = ref_count > 0 || token.has_value();
  receipt.unresolved_credential_ref_count = credentials.unresolved_refs().size();
  receipt.inspection_descriptor_path = shell::inspection::path_text(descriptor_file);
  if (descriptor) receipt.inspection_listen_addr = descriptor->listen_addr;
  receipt.retention = serve_retention_status();

  auto state = std::make_shared<ServeState>();
  state->app_dir = app_path;
  state->receipt = receipt;
  state->runs = LineageRunCoordinator::create();
  state->jobs = std::make_shared<StudioJobRegistry>(command.limits.max_studio_events, command.limits.max_studio_jobs);
  state->cloud_auth_pending = std::make_shared<CloudAuthPending>();
  state->bearer_token = token;
  state->redaction = std::move(policy);
  state->allow_local_auth_fixture = fixture;
  state->limits = command.limits;
  state->routes = std::move(routes);

  http::ConnectionLimits limits;
  limits.max_active = command.limits.max_connections;
  limits.max_waiting = command.limits.max_waiting_connections;
  limits.idle_timeout = command.limits.head_timeout;
  limits.write_timeout = command.limits.write_timeout;
  limits.busy_answer = busy_answer(state->redaction, command.limits.max_connections);
  std::shared_ptr<const ServeState> shared = state;
  auto loop = http::AcceptLoop::start(std::move(*listener), std::move(limits), [shared](http::Connection& connection) {
    // Whatever fails here ends this connection only; the answer, if any, is already written.
    (void)handle_http_request(connection, *shared);
  });
  if (!loop) return std::unexpected(io_error(loop.error()));

  ServeServer server;
  server.receipt_ = std::move(receipt);
  server.runs_ = state->runs;
  server.jobs_ = state->jobs;
  server.accept_ = std::move(*loop);
  return server;
}

void ServeServer::stop() {
  if (accept_) accept_->stop();
}

}  // namespace tesmar::cli::serve
