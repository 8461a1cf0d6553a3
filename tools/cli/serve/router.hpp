// The router of the development server: reads the one request of a connection, checks it
// (Host equal to the listen address, then an Origin, when sent, equal to the server's own
// origin, then the bearer token when the server has one) and hands it to the route that
// matches its method and path segments. Routes live in a `RouteTable` in three groups tried in
// order: the routes served before the token check, the router's own routes (every POST and PUT
// and a few GETs), and the GET routes; the four built-in GET answers (`/healthz`, `/v1/status`,
// `/v1/runtime/identity`, `/v1/inspection`) come last, and anything else is answered 404.
// A subsystem adds its routes with `RouteTable::add`, choosing how the body is decoded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/http/socket.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/server.hpp"

namespace tesmar::cli::serve {

enum class RouteGroup { BeforeToken, Router, Query };

// How a route's body reaches its handler.
enum class BodyMode {
  Required,        // decoded; an empty body is refused like any malformed one
  DefaultIfEmpty,  // an empty body is the request with every member absent
  OptionalIfEmpty  // an empty body is no request at all
};

class RouteTable {
 public:
  // `pattern` is a path such as "/v1/lineages/{lineage_id}/runs"; a segment in braces matches
  // any one segment, handed to the handler in order.
  void add(RouteGroup group, std::string method, std::string_view pattern, RouteHandler handler);

  // A route whose body is decoded as `Body` before the handler is called.
  template <DecodableBody Body, class F>
  void add_with_body(RouteGroup group, std::string method, std::string_view pattern, BodyMode mode, F handler) {
    add(group, std::move(method), pattern, [mode, handler = std::move(handler)](RequestContext& ctx) -> HandlerResult {
      constexpr bool kTakesOptional = std::is_invocable_v<const F&, RequestContext&, std::optional<Body>>;
      if (ctx.request.body.empty() && mode == BodyMode::DefaultIfEmpty) return handler(ctx, Body{});
      if constexpr (kTakesOptional) {
        if (ctx.request.body.empty() && mode == BodyMode::OptionalIfEmpty) return handler(ctx, std::optional<Body>{});
      }
      auto body = parse_json_body<Body>(ctx.request.body);
      if (!body) return std::unexpected(body.error());
      return handler(ctx, std::move(*body));
    });
  }
  // A route whose body is any JSON value (a key given twice keeps the later value).
  template <class F>
  void add_with_json_value(RouteGroup group, std::string method, std::string_view pattern, F handler) {
    add(group, std::move(method), pattern, [handler = std::move(handler)](RequestContext& ctx) -> HandlerResult {
      auto body = parse_json_value_body(ctx.request.body);
      if (!body) return std::unexpected(body.error());
      return handler(ctx, std::move(*body));
    });
  }

  // The first route of the group with this method whose pattern matches; fills `params`.
  const RouteHandler* match(RouteGroup group, std::string_view method, const std::vector<std::string_view>& segments,
                            std::vector<std::string>& params) const;
  std::size_t size() const { return routes_.size(); }

 private:
  struct Route {
    RouteGroup group;
    std::string method;
    std::vector<std::string> pattern;  // "{}" for a parameter
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

// Reads, checks and routes the one request of a connection; writes at most one answer.
HandlerResult handle_http_request(http::Connection& connection, const ServeState& state);

// Compares in time independent of where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tesmar::cli::serve
