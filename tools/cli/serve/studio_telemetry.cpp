#include "cli/serve/studio_telemetry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "cli/app/artifact_files.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/server.hpp"
#include "cli/serve/utilities.hpp"
#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

namespace fs = std::filesystem;
using core::json::Object;
using core::json::Value;

constexpr std::array<std::string_view, 12> kKnownEvents = {
    "studio.error",
    "studio.auth.signout",
    "studio.engine.started",
    "studio.verify.started",
    "studio.workspace.opened",
    "studio.onboarding.viewed",
    "studio.auth.signup_started",
    "studio.auth.signin_started",
    "studio.cloud.publish_started",
    "studio.hosted.inspect_opened",
    "studio.scenario.replay_started",
    "studio.auth.authorization_completed",
};

constexpr std::array<std::string_view, 15> kForbiddenKeyParts = {
    "secret", "token",  "password", "credential", "payload", "observation", "blob",   "atom",
    "fact",   "intent", "effect",   "provenance", "path",    "directory",   "digest",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool looks_like_path(const std::string& text) {
  return text.starts_with("/") || text.starts_with("~/") || contains(text, "/Users/") || contains(text, "\\Users\\");
}

// Lines of concurrent requests reach the spool whole: one lock around the whole append.
std::mutex& spool_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::lock_guard lock(spool_mutex());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

Value text_or_null(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

}  // namespace

bool telemetry_key_is_forbidden(std::string_view key) {
  const std::string lower = core::text::to_ascii_lowercase(key);
  return std::ranges::any_of(kForbiddenKeyParts, [&](std::string_view part) { return contains(lower, part); });
}

Value telemetry_redaction_marker(std::string_view key) {
  const std::string lower = core::text::to_ascii_lowercase(key);
  if (contains(lower, "path") || contains(lower, "directory")) return Value("[redacted:path]");
  if (contains(lower, "digest")) return Value("[redacted:digest]");
  if (contains(lower, "token") || contains(lower, "secret") || contains(lower, "credential")) {
    return Value("[redacted:secret]");
  }
  return Value("[redacted:semantic-payload]");
}

// Iterative over an explicit stack of (source, target) pairs: the properties come from outside
// and may nest deeper than the native stack allows.
Value redact_telemetry_value(const Value& value) {
  Value root;
  std::vector<std::pair<const Value*, Value*>> work{{&value, &root}};
  while (!work.empty()) {
    auto [source, target] = work.back();
    work.pop_back();
    if (source->is_string()) {
      *target = looks_like_path(source->as_string()) ? Value("[redacted:path]") : *source;
    } else if (source->is_array()) {
      *target = Value(core::json::Array(source->as_array().size()));
      auto& items = target->as_array();
      for (std::size_t i = 0; i < items.size(); ++i) work.emplace_back(&source->as_array()[i], &items[i]);
    } else if (source->is_object()) {
      *target = Value(Object{});
      auto& members = target->as_object();
      for (const auto& [key, member] : source->as_object()) {
        auto [slot, inserted] = members.emplace(key, Value());
        if (telemetry_key_is_forbidden(key)) {
          slot->second = telemetry_redaction_marker(key);
        } else {
          work.emplace_back(&member, &slot->second);
        }
      }
    } else {
      *target = *source;
    }
  }
  return root;
}

HandlerResult handle_studio_telemetry(RequestContext& ctx, HttpStudioTelemetryRequest body) {
  const std::string event_name(core::text::trim(body.event_name));
  const bool known = std::ranges::find(kKnownEvents, event_name) != kKnownEvents.end();
  const bool disabled = !body.enabled || env_flag_on("TESMAR_STUDIO_TELEMETRY_DISABLED");
  const Value properties = redact_telemetry_value(Value(std::move(body.properties)));
  // No cloud account is signed in from this engine, so the account fields are empty. The cloud
  // session's token digest is never written here: it identifies the bearer secret.
  const std::string auth_state = "unauthenticated";
  const std::optional<std::string> organization_id;
  const std::optional<std::string> subject_id;
  const std::optional<std::string> account_readiness_status;
  const fs::path spool = ctx.state.app_dir / kTelemetrySpoolPath;

  std::optional<std::string> error_code;
  bool accepted = false;
  if (!known) {
    error_code = "telemetry.unknown_event";
  } else if (!disabled) {
    Object record;
    record.emplace("account_readiness_status", text_or_null(account_readiness_status));
    record.emplace("app_id", ctx.state.receipt.app_id);
    record.emplace("auth_state", auth_state);
    record.emplace("engine_api_version", "studio-engine-api.v1alpha1");
    record.emplace("event_name", event_name);
    record.emplace("organization_id", text_or_null(organization_id));
    record.emplace("properties", properties);
    record.emplace("subject_id", text_or_null(subject_id));
    record.emplace("version", std::string(kTelemetryVersion));
    accepted = append_line(spool, core::json::write_compact(Value(std::move(record))) + "\n");
    if (!accepted) error_code = "telemetry.spool_unavailable";
  }

  Object event;
  event.emplace("accepted", accepted);
  event.emplace("disabled", disabled);
  event.emplace("error_code", text_or_null(error_code));
  event.emplace("event_name", event_name);
  event.emplace("version", std::string(kTelemetryVersion));
  ctx.state.jobs->emit_event("telemetry.recorded", Value(std::move(event)));

  Object answer;
  answer.emplace("accepted", accepted);
  answer.emplace("auth_state", auth_state);
  answer.emplace("disabled", disabled);
  answer.emplace("error_code", text_or_null(error_code));
  answer.emplace("event_name", event_name);
  answer.emplace("organization_id", text_or_null(organization_id));
  answer.emplace("redacted_properties", properties);
  answer.emplace("spool_path", core::text::to_utf8_lossy(app::render_relative_path(ctx.state.app_dir, spool)));
  answer.emplace("subject_id", text_or_null(subject_id));
  answer.emplace("version", std::string(kTelemetryVersion));
  return write_json_response(ctx, 202, Value(std::move(answer)));
}

void add_studio_telemetry_routes(RouteTable& table) {
  table.add_with_body<HttpStudioTelemetryRequest>(RouteGroup::Router, "POST", "/v1/telemetry", BodyMode::Required,
                                                  handle_studio_telemetry);
}

}  // namespace tesmar::cli::serve
