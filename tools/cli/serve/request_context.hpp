// What every route handler is handed: the connection to answer on, the shared server state,
// the request, and the path parameters of its route as raw segments (not percent-decoded).
// A handler either writes exactly one answer and succeeds, or writes nothing and returns a
// `ServeError`, which the router answers.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/http/request.hpp"
#include "cli/http/socket.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/serve/server.hpp"

namespace tesmar::cli::serve {

struct RequestContext {
  RequestContext(http::Connection& c, const ServeState& s, const http::HttpRequest& r, std::vector<std::string> p = {})
      : connection(c), state(s), request(r), params(std::move(p)) {}

  http::Connection& connection;
  const ServeState& state;
  const http::HttpRequest& request;
  std::vector<std::string> params;

  // The target's query parameters; nothing when the target has no "?".
  const std::optional<http::QueryParams>& query_optional() const;
  // The same, empty when there is no query.
  const http::QueryParams& query() const;
  const std::string& param(std::size_t i) const { return params.at(i); }

 private:
  mutable bool query_read_ = false;
  mutable std::optional<http::QueryParams> query_;
};

using HandlerResult = std::expected<void, ServeError>;
using RouteHandler = std::function<HandlerResult(RequestContext&)>;

}  // namespace tesmar::cli::serve
