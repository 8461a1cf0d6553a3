// The fake HTTP endpoint program (see fake_http_endpoint.hpp):
//   fake_http_endpoint --script FILE --log FILE [--port N]
// prints its port and a line feed on standard output once it listens on 127.0.0.1, then serves
// until it is killed. One thread per connection; every answer closes its connection.
#include "shell/http_client/testing/fake_http_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"

namespace tesmar::shell::http_client::testing {

std::vector<std::pair<std::string, FakeHandler>>& fake_handlers() {
  static std::vector<std::pair<std::string, FakeHandler>> handlers;
  return handlers;
}

std::expected<FakeResponse, std::string> scripted_response(const core::json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("a response must be an object"));
  FakeResponse r;
  if (const auto* s = v.find("status")) {
    auto n = s->as_u64();
    if (!n || *n < 100 || *n > 999) return std::unexpected(std::string("status must be a number"));
    r.status = static_cast<int>(*n);
  }
  if (const auto* h = v.find("headers")) {
    if (!h->is_object()) return std::unexpected(std::string("headers must be an object"));
    for (const auto& [name, value] : h->as_object()) {
      if (!value.is_string()) return std::unexpected("header " + name + " must be a string");
      r.headers.emplace_back(name, value.as_string());
    }
  }
  if (const auto* b = v.find("body")) {
    if (!b->is_string()) return std::unexpected(std::string("body must be a string"));
    r.body = b->as_string();
  }
  if (const auto* d = v.find("delay_ms")) r.delay_ms = d->as_u64().value_or(0);
  if (const auto* c = v.find("close")) {
    if (!c->is_string()) return std::unexpected(std::string("close must be a string"));
    r.close = c->as_string();
  }
  if (const auto* s = v.find("stream")) {
    FakeStream stream;
    if (const auto* c = s->find("chunk"); c && c->is_string()) stream.chunk = c->as_string();
    if (const auto* n = s->find("count")) stream.count = n->as_u64();
    if (const auto* i = s->find("interval_ms")) stream.interval_ms = i->as_u64().value_or(0);
    r.stream = std::move(stream);
  }
  return r;
}

namespace {

FakeHandlerRegistration scripted_registration("scripted", [](const FakeRequest&, const core::json::Value& route,
                                                             std::size_t index) {
  const auto* responses = route.find("responses");
  if (responses == nullptr || !responses->is_array() || responses->as_array().empty())
    return FakeResponse{500, {}, "route has no responses", 0, {}, {}};
  const auto& list = responses->as_array();
  auto r = scripted_response(list[std::min(index, list.size() - 1)]);
  if (!r) return FakeResponse{500, {}, r.error(), 0, {}, {}};
  return *r;
});

struct Server {
  std::vector<core::json::Value> routes;
  std::map<std::size_t, std::size_t> served;  // route index -> requests so far
  std::mutex mutex;
  std::ofstream log;
  std::uint16_t port = 0;
};

std::string replace_port(std::string text, std::uint16_t port) {
  const std::string p = std::to_string(port);
  for (std::size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}", at + p.size()))
    text.replace(at, 6, p);
  return text;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<FakeRequest> read_request(int fd) {
  std::string buffer;
  char chunk[4096];
  std::size_t header_end = std::string::npos;
  while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > 1 << 20) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  FakeRequest r;
  std::istringstream head(buffer.substr(0, header_end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream request_line(line);
  request_line >> r.method >> r.target;
  r.path = r.target.substr(0, r.target.find('?'));
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = core::text::to_ascii_lowercase(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (name == "content-length") length = std::stoul(value);
    r.headers.emplace_back(std::move(name), std::move(value));
  }
  r.body = buffer.substr(header_end + 4);
  while (r.body.size() < length) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    r.body.append(chunk, static_cast<std::size_t>(n));
  }
  return r;
}

void log_request(Server& server, const FakeRequest& r) {
  core::json::Object headers;
  for (const auto& [name, value] : r.headers) {
    auto [it, inserted] = headers.emplace(name, core::json::Value(value));
    if (!inserted) it->second = core::json::Value(it->second.as_string() + ", " + value);
  }
  core::json::Object line;
  line.emplace("method", core::json::Value(r.method));
  line.emplace("target", core::json::Value(r.target));
  line.emplace("headers", core::json::Value(std::move(headers)));
  line.emplace("body", core::json::Value(r.body));
  std::lock_guard lock(server.mutex);
  server.log << core::json::write(core::json::Value(std::move(line)), core::json::Layout::Compact) << "\n";
  server.log.flush();
}

FakeResponse answer(Server& server, const FakeRequest& request) {
  std::size_t index = 0;
  const core::json::Value* route = nullptr;
  {
    std::lock_guard lock(server.mutex);
    for (std::size_t i = 0; i < server.routes.size(); ++i) {
      const auto& candidate = server.routes[i];
      const auto* path = candidate.find("path");
      const auto* method = candidate.find("method");
      if (path == nullptr || !path->is_string() || path->as_string() != request.path) continue;
      if (method != nullptr && method->is_string() && method->as_string() != request.method) continue;
      route = &candidate;
      index = server.served[i]++;
      break;
    }
  }
  if (route == nullptr) return FakeResponse{404, {}, "no route", 0, {}, {}};
  std::string name = "scripted";
  if (const auto* h = route->find("handler"); h && h->is_string()) name = h->as_string();
  for (const auto& [n, handler] : fake_handlers())
    if (n == name) return handler(request, *route, index);
  return FakeResponse{500, {}, "unknown handler " + name, 0, {}, {}};
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void serve(Server& server, int fd) {
  auto request = read_request(fd);
  if (!request) {
    ::close(fd);
    return;
  }
  request->port = server.port;
  log_request(server, *request);
  FakeResponse r = answer(server, *request);
  if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
  if (r.close == "before_response") {
    ::close(fd);
    return;
  }
  const std::string body = replace_port(r.body, server.port);
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + replace_port(value, server.port) + "\r\n";
  if (!r.stream) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) {
    ::close(fd);
    return;
  }
  if (r.close == "mid_body") {
    send_all(fd, std::string_view(body).substr(0, body.size() / 2));
    ::close(fd);
    return;
  }
  if (r.stream) {
    for (std::uint64_t i = 0; !r.stream->count || i < *r.stream->count; ++i) {
      if (r.stream->interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.stream->interval_ms));
      if (!send_all(fd, r.stream->chunk)) break;
    }
  } else {
    send_all(fd, body);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

int run(int argc, char** argv) {
  std::string script_path;
  std::string log_path;
  std::uint16_t port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--script") script_path = argv[i + 1];
    if (flag == "--log") log_path = argv[i + 1];
    if (flag == "--port") port = static_cast<std::uint16_t>(std::stoul(argv[i + 1]));
  }
  if (script_path.empty() || log_path.empty()) {
    std::cerr << "usage: fake_http_endpoint --script FILE --log FILE [--port N]\n";
    return 2;
  }
  std::ifstream in(script_path);
  std::stringstream text;
  text << in.rdbuf();
  auto script = core::json::parse(text.str());
  if (!script || !script->is_object()) {
    std::cerr << "fake_http_endpoint: the script is not a JSON object\n";
    return 2;
  }
  Server server;
  if (const auto* routes = script->find("routes"); routes && routes->is_array()) server.routes = routes->as_array();
  server.log.open(log_path, std::ios::app);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) {
    std::perror("fake_http_endpoint: listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  server.port = ntohs(addr.sin_port);
  std::cout << server.port << std::endl;

  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([&server, fd] { serve(server, fd); }).detach();
  }
}

}  // namespace
}  // namespace tesmar::shell::http_client::testing

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  return tesmar::shell::http_client::testing::run(argc, argv);
}
