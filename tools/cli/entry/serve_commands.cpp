#include "cli/entry/serve_commands.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/entry/interrupt.hpp"
#include "cli/entry/json_output.hpp"
#include "cli/entry/serve_routes.hpp"
#include "cli/http/query.hpp"
#include "cli/http/socket.hpp"
#include "core/digest/encoding.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::entry {
namespace {

using Outcome = std::expected<void, app::AppCommandError>;

std::expected<std::string, app::AppCommandError> fresh_bearer_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(app::rejected("studio.serve.token_generation_failed: could not read OS randomness: " +
                                           std::string(std::strerror(errno))));
    }
    filled += static_cast<std::size_t>(n);
  }
  return core::digest::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::expected<std::optional<std::uint64_t>, app::AppCommandError> positive_env_number(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::optional<std::uint64_t>{};
  auto n = http::parse_strict_u64(core::text::trim(value));
  if (!n || *n == 0) {
    return std::unexpected(app::rejected(std::string(name) + " must be a positive whole number, got '" + value + "'"));
  }
  return std::optional<std::uint64_t>(*n);
}

// Serves until Ctrl-C; the server stops when it goes out of scope. The handler is installed
// before the announcement is printed, so that a reader that interrupts as soon as it has read
// the announcement stops the server instead of killing the process.
Outcome serve_until_interrupted(serve::ServeServer server, const std::shared_ptr<const std::atomic<bool>>& flag) {
  (void)server;
  wait_until_set(*flag);
  return {};
}

}  // namespace

std::expected<serve::ServeLimits, app::AppCommandError> serve_limits_from_environment() {
  serve::ServeLimits limits;
  auto body = positive_env_number("TESMAR_SERVE_MAX_BODY_BYTES");
  if (!body) return std::unexpected(body.error());
  if (*body) limits.max_body_bytes = **body;
  auto connections = positive_env_number("TESMAR_SERVE_MAX_CONNECTIONS");
  if (!connections) return std::unexpected(connections.error());
  if (*connections) limits.max_connections = static_cast<std::size_t>(**connections);
  auto events = positive_env_number("TESMAR_SERVE_MAX_STUDIO_EVENTS");
  if (!events) return std::unexpected(events.error());
  if (*events) limits.max_studio_events = static_cast<std::size_t>(**events);
  auto jobs = positive_env_number("TESMAR_SERVE_MAX_STUDIO_JOBS");
  if (!jobs) return std::unexpected(jobs.error());
  if (*jobs) limits.max_studio_jobs = static_cast<std::size_t>(**jobs);
  return limits;
}

std::string serving_line(const serve::ServeReceipt& receipt) {
  return "Serving " + receipt.app_id + " at http://" + receipt.listen_addr +
         (receipt.auth_required ? " auth=required" : " auth=loopback-only");
}

Outcome run_serve(const grammar::Command::Serve& command) {
  std::optional<std::string> token;
  if (command.auth_token_env) {
    const std::string name(core::text::trim(*command.auth_token_env));
    if (name.empty()) {
      return std::unexpected(
          app::rejected("auth.required: --auth-token-env must name a non-empty environment variable"));
    }
    const char* value = std::getenv(name.c_str());
    if (!value || !core::text::is_valid_utf8(value)) {
      return std::unexpected(app::rejected("auth.required: --auth-token-env " + name + " is not set"));
    }
    const std::string trimmed(core::text::trim(value));
    if (trimmed.empty()) return std::unexpected(app::rejected("auth.required: --auth-token-env " + name + " is empty"));
    token = trimmed;
  }
  auto limits = serve_limits_from_environment();
  if (!limits) return std::unexpected(limits.error());
  serve::ServeCommand options;
  options.host = command.host;
  options.port = command.port;
  options.bearer_token = token;
  options.allow_non_loopback = command.allow_non_loopback;
  options.allow_local_auth_fixture = false;
  options.limits = *limits;
  auto server = serve::ServeServer::start_with_routes(".", std::move(options), engine_route_table());
  if (!server) return std::unexpected(app::rejected(serve::message(server.error())));
  auto interrupted = install_interrupt_handler();
  if (!interrupted) return std::unexpected(std::move(interrupted.error()));
  if (command.json) {
    if (auto printed = print_json(server->receipt()); !printed) return printed;
  } else {
    std::printf("%s\n", serving_line(server->receipt()).c_str());
    std::fflush(stdout);
  }
  return serve_until_interrupted(std::move(*server), *interrupted);
}

Outcome run_studio_serve(const std::string& addr, bool allow_local_auth_fixture, bool json) {
  const auto address = http::SocketAddress::parse(addr);
  if (!address) {
    return std::unexpected(app::rejected(
        "studio.serve.invalid_addr: --addr must be an IP socket address like 127.0.0.1:0, got '" + addr + "'"));
  }
  if (!address->ip.is_loopback()) {
    return std::unexpected(
        app::rejected("studio.serve.non_loopback_rejected: Studio engine must bind to loopback, got '" + addr + "'"));
  }
  auto token = fresh_bearer_token();
  if (!token) return std::unexpected(token.error());
  auto limits = serve_limits_from_environment();
  if (!limits) return std::unexpected(limits.error());
  serve::ServeCommand options;
  options.host = address->ip.text();
  options.port = address->port;
  options.bearer_token = *token;
  options.allow_non_loopback = false;
  options.allow_local_auth_fixture = allow_local_auth_fixture;
  options.limits = *limits;
  auto server = serve::ServeServer::start_with_routes(".", std::move(options), engine_route_table());
  if (!server) return std::unexpected(app::rejected(serve::message(server.error())));
  auto interrupted = install_interrupt_handler();
  if (!interrupted) return std::unexpected(std::move(interrupted.error()));
  const std::string& listen = server->receipt().listen_addr;
  const std::string base_url = "http://" + listen;
  if (json) {
    core::json::Writer w(core::json::Layout::Pretty);
    w.begin_object();
    w.member("version", "tesmar_studio_serve_v1");
    w.member("listen_addr", listen);
    w.member("base_url", base_url);
    w.member("session_url", base_url + "/v1/session");
    w.member("bearer_token", *token);
    w.end_object();
    if (auto written = write_json_text(stdout, w.take_text()); !written) return written;
  } else {
    std::printf("Studio engine listening at %s (bearer token required)\n", base_url.c_str());
    std::fflush(stdout);
  }
  return serve_until_interrupted(std::move(*server), *interrupted);
}

}  // namespace tesmar::cli::entry
