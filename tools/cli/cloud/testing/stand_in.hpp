// A stand-in of the hosted cloud service for tests (never part of the engine): a management plane
// and a runtime cell, each an HTTP/1.1 server on its own loopback port, built on the development
// server's HTTP layer. Every request is logged whole (tests assert exact bodies and bearer
// headers). Each route answers from a scripted sequence (one answer per request, the last one
// repeated), else from its handler; the built-in handlers play a small consistent service: the
// device, e-mail and hosted (PKCE S256 checked) sign-ins, scope records, runtime tokens, readiness,
// health and logout, the deployment routes and the runtime identities. Faults are answers too: any status, malformed
// JSON, a redirect, a hang.
//
// Adding a route is one line:
//   stand_in.on(Plane::Management, "POST", "/api/v0/deployments",
//               [](const StandInRequest& r) { return StandInAnswer::json(202, R"({"status":"accepted"})"); });
// A path segment written "{name}" matches any one segment ("/v0/apps/{app}/envs/{env}/observe").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli::app::cloud::testing {

enum class Plane { Management, Cell };

struct StandInRequest {
  Plane plane = Plane::Management;
  std::string method;
  std::string target;                                       // path and query as sent
  std::string path;                                         // without the query
  std::string query;                                        // after "?", as sent
  std::map<std::string, std::string, std::less<>> headers;  // names in lower case
  std::string body;
  // The "authorization" header, or empty.
  std::string authorization() const;
  // A query parameter, percent-decoded; none when absent.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct StandInAnswer {
  enum class Fault { None, Hang };
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  Fault fault = Fault::None;
  std::chrono::milliseconds hang{0};

  static StandInAnswer json(std::uint16_t status, std::string body);
  static StandInAnswer empty(std::uint16_t status);            // no body
  static StandInAnswer malformed(std::uint16_t status = 200);  // a body that is not JSON
  static StandInAnswer redirect(std::string location, std::uint16_t status = 302);
  // Answers nothing for `time` (or until the stand-in stops), then closes the connection.
  static StandInAnswer hanging(std::chrono::milliseconds time = std::chrono::seconds(30));
};

using StandInHandler = std::function<StandInAnswer(const StandInRequest&)>;

class HostedStandIn {
 public:
  // Starts both servers on 127.0.0.1 with system-chosen ports; aborts the test program when a
  // port cannot be bound.
  HostedStandIn();
  ~HostedStandIn();
  HostedStandIn(const HostedStandIn&) = delete;
  HostedStandIn& operator=(const HostedStandIn&) = delete;

  // "http://127.0.0.1:{port}", without a trailing "/".
  std::string management_url() const;
  std::string cell_url() const;

  // Replaces the handler of a route.
  void on(Plane plane, std::string method, std::string path, StandInHandler handler);
  // Scripted answers, used in order before the handler; the last one repeats.
  void script(Plane plane, std::string method, std::string path, std::vector<StandInAnswer> answers);

  // Every request so far, in arrival order; those of one route.
  std::vector<StandInRequest> requests() const;
  std::vector<StandInRequest> requests(Plane plane, std::string_view method, std::string_view path) const;
  void clear_requests();

  // The session token the built-in sign-ins hand out; authenticated built-in routes accept it and
  // every token they issued. A different bearer gets 401.
  std::string session_token() const;
  void set_session_token(std::string token);
  // The device-code poll's answers before it signs in ("authorization_pending" each).
  void set_pending_polls(int count);
  // The plain-text runtime tokens the built-in token routes issued, in order.
  std::vector<std::string> issued_runtime_tokens() const;
  // The last hosted sign-in code the built-in start created for `state` (what the provider would
  // put into the browser's redirect), or none.
  std::optional<std::string> hosted_code_for_state(std::string_view state) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tesmar::cli::app::cloud::testing
