#include "cli/cloud/testing/stand_in.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "cli/http/accept_loop.hpp"
#include "cli/http/query.hpp"
#include "cli/http/request.hpp"
#include "cli/http/response.hpp"
#include "core/digest/encoding.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::app::cloud::testing {

namespace json = core::json;

struct Route {
  Plane plane;
  std::string method;
  std::vector<std::string> segments;  // "{...}" matches any one segment
  StandInHandler handler;
  std::vector<StandInAnswer> script;
  std::size_t next = 0;
};

struct HostedStandIn::Shared {
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
  std::vector<Route> routes;
  std::vector<StandInRequest> log;
  std::string session_token = "stand-in-session-token-0001";
  std::set<std::string> accepted_bearers;
  int pending_polls = 0;
  int polls_seen = 0;
  int issued = 0;
  std::vector<std::string> runtime_tokens;
  std::map<std::string, std::string> challenge_by_state;  // hosted sign-in: state -> code challenge
  std::map<std::string, std::string> code_by_state;
  std::map<std::string, std::string> state_by_code;
  std::unique_ptr<http::AcceptLoop> management;
  std::unique_ptr<http::AcceptLoop> cell;
};

namespace {

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool matches(const Route& route, Plane plane, std::string_view method, const std::vector<std::string>& segments) {
  if (route.plane != plane || route.method != method || route.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& want = route.segments[i];
    if (want.size() >= 2 && want.front() == '{' && want.back() == '}') continue;
    if (want != segments[i]) return false;
  }
  return true;
}

std::string compact(const json::Value& v) { return json::write_compact(v); }

std::string identity_text(const shell::runtime_version::RuntimeIdentity& identity) {
  json::Writer w;
  identity.write_json(w);
  return w.take_text();
}

json::Value body_of(const StandInRequest& r) {
  auto parsed = json::parse(r.body, {.duplicates = json::DuplicateKeys::LaterWins});
  return parsed ? *parsed : json::Value{};
}

std::string text_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string(fallback);
}

StandInAnswer unauthorized() { return StandInAnswer::json(401, R"({"error":"invalid bearer credential"})"); }

// The built-in service: small, consistent, and strict about what a real service would refuse.
void install_builtin_routes(HostedStandIn& s, const std::shared_ptr<HostedStandIn::Shared>& shared) {
  std::weak_ptr<HostedStandIn::Shared> weak = shared;
  auto authorized = [weak](const StandInRequest& r) {
    auto sh = weak.lock();
    if (!sh) return false;
    std::lock_guard lock(sh->mutex);
    const std::string auth = r.authorization();
    if (!auth.starts_with("Bearer ")) return false;
    const std::string token = auth.substr(7);
    return token == sh->session_token || sh->accepted_bearers.contains(token);
  };
  auto authed = [authorized](StandInHandler inner) {
    return [authorized, inner](const StandInRequest& r) { return authorized(r) ? inner(r) : unauthorized(); };
  };
  auto token_answer = [weak](const StandInRequest& r, std::string_view status) {
    auto sh = weak.lock();
    json::Value body = body_of(r);
    std::string token;
    std::string token_id;
    {
      std::lock_guard lock(sh->mutex);
      ++sh->issued;
      token = "stand-in-runtime-token-" + std::to_string(sh->issued);
      sh->runtime_tokens.push_back(token);
      const auto* given = body.find("token_id");
      token_id = given != nullptr && given->is_string() ? given->as_string() : "rt_" + std::to_string(sh->issued);
    }
    json::Object out{{"status", json::Value(status)},
                     {"token_id", json::Value(token_id)},
                     {"token", json::Value(token)},
                     {"token_digest", json::Value(core::digest::sha256_digest(token))},
                     {"token_kind", json::Value("runtime")}};
    for (const char* key : {"organization_id", "project_id", "app_id", "environment_id"}) {
      if (const auto* m = body.find(key)) out[key] = *m;
    }
    if (const auto* scopes = body.find("scopes")) out["scopes"] = *scopes;
    if (const auto* from = body.find("rotate_from_token_id")) out["old_token_id"] = *from;
    out["secret_material_persisted"] = json::Value(false);
    out["runtime_truth"] = json::Value("cell-local");
    return StandInAnswer::json(201, compact(json::Value(std::move(out))));
  };
  auto signed_in = [weak](std::string_view subject) {
    auto sh = weak.lock();
    std::lock_guard lock(sh->mutex);
    json::Object out{{"status", json::Value("authenticated")},
                     {"session_token_digest", json::Value(sh->session_token)},
                     {"subject_id", json::Value(subject)},
                     {"organization_id", json::Value("org_stand_in")},
                     {"expires_in", json::Value(3600)}};
    return out;
  };

  s.on(Plane::Management, "GET", "/api/v0/health",
       [](const StandInRequest&) { return StandInAnswer::json(200, R"({"status":"ok"})"); });
  s.on(Plane::Cell, "GET", "/healthz",
       [](const StandInRequest&) { return StandInAnswer::json(200, R"({"status":"ok"})"); });

  s.on(Plane::Management, "POST", "/api/v0/auth/cli/device", [weak, mgmt = s.management_url()](const StandInRequest&) {
    json::Object out{{"device_code_digest", json::Value("stand-in-device-code")},
                     {"user_code", json::Value("ABCD-EFGH")},
                     {"verification_uri", json::Value(mgmt + "/device")},
                     {"verification_uri_complete", json::Value(mgmt + "/device?user_code=ABCD-EFGH")},
                     {"expires_in", json::Value(600)},
                     {"interval", json::Value(1)}};
    if (auto sh = weak.lock()) {
      std::lock_guard lock(sh->mutex);
      sh->polls_seen = 0;
    }
    return StandInAnswer::json(202, compact(json::Value(std::move(out))));
  });
  s.on(Plane::Management, "POST", "/api/v0/auth/cli/device/poll", [weak, signed_in](const StandInRequest& r) {
    auto sh = weak.lock();
    {
      std::lock_guard lock(sh->mutex);
      if (sh->polls_seen++ < sh->pending_polls) {
        return StandInAnswer::json(200, R"({"status":"authorization_pending","interval":1})");
      }
    }
    if (text_or(body_of(r), "device_code_digest", "") != "stand-in-device-code") {
      return StandInAnswer::json(410, R"({"status":"expired_token"})");
    }
    return StandInAnswer::json(200, compact(json::Value(signed_in("user_stand_in"))));
  });

  s.on(Plane::Management, "POST", "/api/v0/auth/studio/magic/start", [](const StandInRequest& r) {
    json::Object out{{"status", json::Value("code_sent")},
                     {"email", json::Value(text_or(body_of(r), "email", ""))},
                     {"expires_in", json::Value(600)}};
    return StandInAnswer::json(202, compact(json::Value(std::move(out))));
  });
  s.on(Plane::Management, "POST", "/api/v0/auth/studio/magic/complete", [signed_in](const StandInRequest& r) {
    const json::Value body = body_of(r);
    if (text_or(body, "code", "") != "123456") return StandInAnswer::json(400, R"({"error":"invalid_code"})");
    auto out = signed_in(text_or(body, "email", ""));
    out["provider"] = json::Value("workos-magic-auth");
    return StandInAnswer::json(200, compact(json::Value(std::move(out))));
  });

  s.on(Plane::Management, "POST", "/api/v0/auth/studio/hosted/start",
       [weak, mgmt = s.management_url()](const StandInRequest& r) {
         const json::Value body = body_of(r);
         const std::string state = text_or(body, "state", "");
         if (state.empty() || text_or(body, "code_challenge_method", "") != "S256") {
           return StandInAnswer::json(400, R"({"error":"invalid_request"})");
         }
         auto sh = weak.lock();
         std::string code;
         {
           std::lock_guard lock(sh->mutex);
           code = "stand-in-code-" + std::to_string(sh->code_by_state.size() + 1);
           sh->challenge_by_state[state] = text_or(body, "code_challenge", "");
           sh->code_by_state[state] = code;
           sh->state_by_code[code] = state;
         }
         json::Object out{{"authorization_url", json::Value(mgmt + "/authorize?state=" + state)},
                          {"expires_in", json::Value(600)}};
         return StandInAnswer::json(200, compact(json::Value(std::move(out))));
       });
  s.on(Plane::Management, "POST", "/api/v0/auth/studio/hosted/complete", [weak, signed_in](const StandInRequest& r) {
    const json::Value body = body_of(r);
    auto sh = weak.lock();
    std::string challenge;
    {
      std::lock_guard lock(sh->mutex);
      auto state = sh->state_by_code.find(text_or(body, "code", ""));
      if (state == sh->state_by_code.end() || state->second != text_or(body, "state", "")) {
        return StandInAnswer::json(400, R"({"error":"invalid_grant"})");
      }
      challenge = sh->challenge_by_state[state->second];
    }
    // PKCE S256: the challenge sent at the start must be the hash of the verifier sent now.
    const auto hash = core::digest::sha256(text_or(body, "code_verifier", ""));
    const std::string expected =
        core::digest::base64url_encode(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
    if (challenge.empty() || expected != challenge) {
      return StandInAnswer::json(400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})");
    }
    auto out = signed_in("user_stand_in");
    out["provider"] = json::Value("workos-authkit");
    return StandInAnswer::json(200, compact(json::Value(std::move(out))));
  });

  s.on(Plane::Management, "POST", "/api/v0/auth/cli/logout",
       authed([](const StandInRequest&) { return StandInAnswer::empty(204); }));
  s.on(Plane::Management, "GET", "/api/v0/account/readiness", authed([](const StandInRequest& r) {
         json::Object out{{"organization_id", json::Value(r.query_param("organization_id").value_or(""))},
                          {"onboarding_status", json::Value("ready")},
                          {"default_plan_id", json::Value("founder-free")},
                          {"billing_status", json::Value("active")},
                          {"offboarding_status", json::Value("active")},
                          {"runtime_truth", json::Value("cell-local")}};
         return StandInAnswer::json(200, compact(json::Value(std::move(out))));
       }));
  for (const char* route : {"/api/v0/orgs", "/api/v0/projects", "/api/v0/apps", "/api/v0/environments"}) {
    s.on(Plane::Management, "POST", route, authed([](const StandInRequest&) {
           return StandInAnswer::json(202, R"({"scope_status":"created_or_selected","status":"accepted"})");
         }));
  }
  s.on(Plane::Management, "POST", "/api/v0/tokens/runtime",
       authed([token_answer](const StandInRequest& r) { return token_answer(r, "issued"); }));
  s.on(Plane::Management, "POST", "/api/v0/tokens/runtime/rotate",
       authed([token_answer](const StandInRequest& r) { return token_answer(r, "rotated"); }));
  s.on(Plane::Management, "POST", "/api/v0/tokens/runtime/revoke", authed([](const StandInRequest&) {
         return StandInAnswer::json(202, R"({"runtime_truth":"cell-local","status":"revoked"})");
       }));
  // The deployment routes accept every authorised request; the identities are this engine's own,
  // so a report built against the stand-in is "current".
  for (const char* route : {"/api/v0/deployments", "/api/v0/secrets", "/api/v0/provider-bindings",
                            "/api/v0/deployments/lifecycle", "/api/v0/ops/rollback"}) {
    s.on(Plane::Management, "POST", route,
         authed([](const StandInRequest&) { return StandInAnswer::json(202, R"({"status":"accepted"})"); }));
  }
  s.on(Plane::Management, "GET", "/api/v0/runtime-identity", authed([](const StandInRequest&) {
         return StandInAnswer::json(200, identity_text(shell::runtime_version::cloud_management_runtime_identity()));
       }));
  s.on(Plane::Cell, "GET", "/v0/runtime-identity", [](const StandInRequest&) {
    return StandInAnswer::json(200, identity_text(shell::runtime_version::cloud_runtime_cell_identity()));
  });
}

void serve(const std::shared_ptr<HostedStandIn::Shared>& shared, Plane plane, http::Connection& connection) {
  http::ConnectionSource source(connection);
  http::ReadLimits limits;
  limits.read_timeout = std::chrono::milliseconds(2000);
  auto outcome = http::read_request(source, limits, connection.opened());
  auto* request = std::get_if<http::HttpRequest>(&outcome);
  if (request == nullptr) return;

  StandInRequest logged;
  logged.plane = plane;
  logged.method = request->method;
  logged.target = request->target;
  const auto question = request->target.find('?');
  logged.path = request->target.substr(0, question);
  logged.query = question == std::string::npos ? "" : request->target.substr(question + 1);
  for (const auto& [name, value] : request->headers) logged.headers.emplace(name, value);
  logged.body = request->body;

  StandInAnswer answer = StandInAnswer::json(404, R"({"error":"not found"})");
  {
    std::unique_lock lock(shared->mutex);
    shared->log.push_back(logged);
    const auto segments = split_path(logged.path);
    Route* route = nullptr;
    for (auto& r : shared->routes) {
      if (matches(r, plane, logged.method, segments)) route = &r;  // the route added last wins
    }
    if (route != nullptr) {
      if (!route->script.empty()) {
        answer = route->script[std::min(route->next, route->script.size() - 1)];
        ++route->next;
      } else if (route->handler) {
        StandInHandler handler = route->handler;
        lock.unlock();
        answer = handler(logged);
      }
    }
  }
  if (answer.fault == StandInAnswer::Fault::Hang) {
    std::unique_lock lock(shared->mutex);
    shared->stopped_cv.wait_for(lock, answer.hang, [&] { return shared->stopped; });
    return;
  }
  std::string extra;
  for (const auto& [name, value] : answer.headers) extra += name + ": " + value + "\r\n";
  (void)connection.write_all(http::frame_answer(answer.status, answer.content_type, answer.body, extra));
  connection.linger_close(1 << 16, std::chrono::milliseconds(200));
}

std::unique_ptr<http::AcceptLoop> start_plane(const std::shared_ptr<HostedStandIn::Shared>& shared, Plane plane) {
  auto listener = http::Listener::bind(http::IpAddress::v4_loopback(), 0);
  if (!listener) {
    std::fprintf(stderr, "hosted stand-in: cannot bind a loopback port\n");
    std::abort();
  }
  std::weak_ptr<HostedStandIn::Shared> weak = shared;
  auto loop =
      http::AcceptLoop::start(std::move(*listener), http::ConnectionLimits{}, [weak, plane](http::Connection& c) {
        if (auto sh = weak.lock()) serve(sh, plane, c);
      });
  if (!loop) {
    std::fprintf(stderr, "hosted stand-in: %s\n", loop.error().c_str());
    std::abort();
  }
  return std::move(*loop);
}

}  // namespace

std::string StandInRequest::authorization() const {
  auto it = headers.find("authorization");
  return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> StandInRequest::query_param(std::string_view name) const {
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view pair =
        std::string_view(query).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      return http::decode_query_component(raw);
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

StandInAnswer StandInAnswer::json(std::uint16_t status, std::string body) {
  StandInAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
StandInAnswer StandInAnswer::empty(std::uint16_t status) { return json(status, ""); }
StandInAnswer StandInAnswer::malformed(std::uint16_t status) { return json(status, "{\"status\": \"accepted\""); }
StandInAnswer StandInAnswer::redirect(std::string location, std::uint16_t status) {
  StandInAnswer a = json(status, "");
  a.headers.emplace_back("location", std::move(location));
  return a;
}
StandInAnswer StandInAnswer::hanging(std::chrono::milliseconds time) {
  StandInAnswer a;
  a.fault = Fault::Hang;
  a.hang = time;
  return a;
}

HostedStandIn::HostedStandIn() : shared_(std::make_shared<Shared>()) {
  shared_->management = start_plane(shared_, Plane::Management);
  shared_->cell = start_plane(shared_, Plane::Cell);
  install_builtin_routes(*this, shared_);
}

HostedStandIn::~HostedStandIn() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->stopped_cv.notify_all();
  shared_->management->stop();
  shared_->cell->stop();
}

std::string HostedStandIn::management_url() const { return "http://" + shared_->management->address().text(); }
std::string HostedStandIn::cell_url() const { return "http://" + shared_->cell->address().text(); }

void HostedStandIn::on(Plane plane, std::string method, std::string path, StandInHandler handler) {
  std::lock_guard lock(shared_->mutex);
  auto segments = split_path(path);
  std::erase_if(shared_->routes,
                [&](const Route& r) { return r.plane == plane && r.method == method && r.segments == segments; });
  shared_->routes.push_back(Route{plane, std::move(method), std::move(segments), std::move(handler), {}, 0});
}

void HostedStandIn::script(Plane plane, std::string method, std::string path, std::vector<StandInAnswer> answers) {
  std::lock_guard lock(shared_->mutex);
  auto segments = split_path(path);
  for (auto& r : shared_->routes) {
    if (r.plane == plane && r.method == method && r.segments == segments) {
      r.script = std::move(answers);
      r.next = 0;
      return;
    }
  }
  shared_->routes.push_back(Route{plane, std::move(method), std::move(segments), nullptr, std::move(answers), 0});
}

std::vector<StandInRequest> HostedStandIn::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->log;
}

std::vector<StandInRequest> HostedStandIn::requests(Plane plane, std::string_view method, std::string_view path) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<StandInRequest> out;
  for (const auto& r : shared_->log) {
    if (r.plane == plane && r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void HostedStandIn::clear_requests() {
  std::lock_guard lock(shared_->mutex);
  shared_->log.clear();
}

std::string HostedStandIn::session_token() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->session_token;
}

void HostedStandIn::set_session_token(std::string token) {
  std::lock_guard lock(shared_->mutex);
  shared_->session_token = std::move(token);
}

void HostedStandIn::set_pending_polls(int count) {
  std::lock_guard lock(shared_->mutex);
  shared_->pending_polls = count;
}

std::vector<std::string> HostedStandIn::issued_runtime_tokens() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->runtime_tokens;
}

std::optional<std::string> HostedStandIn::hosted_code_for_state(std::string_view state) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->code_by_state.find(std::string(state));
  if (it == shared_->code_by_state.end()) return std::nullopt;
  return it->second;
}

}  // namespace tesmar::cli::app::cloud::testing
