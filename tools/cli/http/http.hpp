// The HTTP/1.1 layer of the engine's development server, written over POSIX sockets because
// the server fixes its reading and framing at byte level: one request per connection, read as
// the head up to the blank line and a body of `content-length` bytes (request.hpp), the query
// and path helpers (query.hpp), the framed answers (response.hpp), the accept loop with its
// bounds on connections (accept_loop.hpp) and a small client for tests and benchmarks
// (client.hpp). It knows nothing of routes, JSON or apps: that is the server's (cli/serve).
#pragma once

#include "cli/http/accept_loop.hpp"
#include "cli/http/client.hpp"
#include "cli/http/query.hpp"
#include "cli/http/request.hpp"
#include "cli/http/response.hpp"
#include "cli/http/socket.hpp"
