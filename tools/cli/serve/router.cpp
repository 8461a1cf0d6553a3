#include "cli/serve/router.hpp"

#include "cli/http/response.hpp"
#include "cli/serve/responses.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/inspection/descriptor.hpp"

namespace tesmar::cli::serve {
namespace {

constexpr std::string_view kCallbackPath = "/v1/cloud/login/callback";
// After refusing a body unread, this much more is read and dropped before closing, so that the
// refusal is not lost to a reset; a client that sends more is cut off.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerTime{1000};

std::vector<std::string> split_pattern(std::string_view pattern) {
  std::vector<std::string> out;
  for (auto segment : http::path_segments(pattern)) {
    out.push_back(segment.size() >= 2 && segment.front() == '{' && segment.back() == '}' ? "{}" : std::string(segment));
  }
  return out;
}

// The checks every request passes before it is routed; the answer of the first that fails.
std::optional<ErrorAnswer> access_refusal(const http::HttpRequest& request, const ServeState& state,
                                          bool before_token_route) {
  const auto* host = request.header("host");
  if (!host || !core::text::eq_ignore_ascii_case(core::text::trim(*host), state.receipt.listen_addr)) {
    return ErrorAnswer{400, "host.rejected", "request Host header does not match the local serve listener"};
  }
  if (const auto* origin = request.header("origin")) {
    if (!core::text::eq_ignore_ascii_case(core::text::trim(*origin), "http://" + state.receipt.listen_addr)) {
      return ErrorAnswer{403, "origin.rejected", "request Origin header is not allowed by the local serve listener"};
    }
  }
  if (before_token_route || !state.bearer_token) return std::nullopt;
  const auto* authorization = request.header("authorization");
  const std::string expected = "Bearer " + *state.bearer_token;
  if (!authorization || !constant_time_equal(core::text::trim(*authorization), expected)) {
    return ErrorAnswer{401, "auth.required", "bearer token required"};
  }
  return std::nullopt;
}

HandlerResult answer_builtin(RequestContext& ctx, std::string_view path, bool& served) {
  served = true;
  if (path == "/healthz") {
    core::json::Object ok;
    ok.emplace("ok", true);
    return write_json_response(ctx, 200, core::json::Value(std::move(ok)));
  }
  if (path == "/v1/status") return write_json_response(ctx, 200, ctx.state.receipt);
  if (path == "/v1/runtime/identity") return write_json_response(ctx, 200, ctx.state.receipt.runtime_identity);
  if (path == "/v1/inspection") {
    auto descriptor = shell::inspection::read_descriptor_json(ctx.state.app_dir);
    if (!descriptor) {
      return write_error_response(ctx, 404, "inspection.unavailable",
                                  "no active inspection server descriptor is available");
    }
    core::json::Object body;
    body.emplace("descriptor", std::move(*descriptor));
    body.emplace("protocol_version", std::string(kInspectionProtocolVersion));
    return write_json_response(ctx, 200, core::json::Value(std::move(body)));
  }
  served = false;
  return {};
}

HandlerResult route(RequestContext& ctx) {
  const auto& request = ctx.request;
  const std::string_view path = http::target_path(request.target);
  const auto segments = http::path_segments(path);
  const RouteTable& routes = *ctx.state.routes;
  for (auto group : {RouteGroup::Router, RouteGroup::Query}) {
    if (group == RouteGroup::Query && (request.method != "GET" || segments.empty() || segments.front() != "v1")) {
      continue;
    }
    std::vector<std::string> params;
    if (const auto* handler = routes.match(group, request.method, segments, params)) {
      ctx.params = std::move(params);
      auto result = (*handler)(ctx);
      if (!result) {
        // The handler wrote nothing; its error is answered on the same connection.
        auto written = write_serve_error_response(ctx, result.error());
        if (!written) return written;
      }
      return result;
    }
  }
  if (request.method == "GET") {
    bool served = false;
    auto result = answer_builtin(ctx, path, served);
    if (served) return result;
  }
  return write_error_response(ctx, 404, "route.not_found",
                              "no serve route for " + request.method + " " + std::string(path));
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

void RouteTable::add(RouteGroup group, std::string method, std::string_view pattern, RouteHandler handler) {
  routes_.push_back(Route{group, std::move(method), split_pattern(pattern), std::move(handler)});
}

const RouteHandler* RouteTable::match(RouteGroup group, std::string_view method,
                                      const std::vector<std::string_view>& segments,
                                      std::vector<std::string>& params) const {
  for (const auto& r : routes_) {
    if (r.group != group || r.method != method || r.pattern.size() != segments.size()) continue;
    std::vector<std::string> found;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      if (r.pattern[i] == "{}") {
        found.emplace_back(segments[i]);
      } else {
        ok = r.pattern[i] == segments[i];
      }
    }
    if (ok) {
      params = std::move(found);
      return &r.handler;
    }
  }
  return nullptr;
}

HandlerResult handle_http_request(http::Connection& connection, const ServeState& state) {
  http::ReadLimits limits;
  limits.max_body_bytes = state.limits.max_body_bytes;
  limits.read_timeout = state.limits.read_timeout;
  limits.head_timeout = state.limits.head_timeout;
  limits.request_timeout = state.limits.request_timeout;
  http::ConnectionSource source(connection);
  auto outcome = http::read_request(source, limits, connection.opened());

  if (std::holds_alternative<http::NoRequest>(outcome)) return {};
  if (const auto* failure = std::get_if<http::ReadFailure>(&outcome)) return std::unexpected(io_error(failure->error));
  if (auto* too_large = std::get_if<http::BodyTooLarge>(&outcome)) {
    RequestContext ctx{connection, state, too_large->head, {}};
    auto refusal = access_refusal(too_large->head, state, false);
    auto written = refusal ? write_error_answer(ctx, *refusal)
                           : write_error_response(ctx, 413, "payload.too_large",
                                                  "request body of " + std::to_string(too_large->content_length) +
                                                      " bytes exceeds the limit of " +
                                                      std::to_string(state.limits.max_body_bytes) + " bytes");
    connection.linger_close(kLingerBytes, kLingerTime);
    return written;
  }

  const auto& request = std::get<http::HttpRequest>(outcome);
  RequestContext ctx{connection, state, request, {}};
  const std::string_view path = http::target_path(request.target);
  const bool callback = request.method == "GET" && path == kCallbackPath;
  if (auto refusal = access_refusal(request, state, callback)) return write_error_answer(ctx, *refusal);
  if (callback) {
    std::vector<std::string> params;
    if (const auto* handler = state.routes->match(RouteGroup::BeforeToken, "GET", http::path_segments(path), params)) {
      auto result = (*handler)(ctx);
      if (!result) return write_serve_error_response(ctx, result.error());
      return result;
    }
  }
  return route(ctx);
}

}  // namespace tesmar::cli::serve
