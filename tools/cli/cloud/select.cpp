#include "cli/cloud/select.hpp"

#include <array>

#include "cli/app/artifact_files.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/cloud/client.hpp"
#include "core/digest/encoding.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

constexpr std::array<std::string_view, 24> kAdjectives = {
    "brisk", "bright", "calm",  "clear", "daring", "eager", "fresh", "gentle", "grand", "honest", "keen", "lively",
    "lunar", "modern", "noble", "open",  "proud",  "quiet", "rapid", "steady", "tidy",  "vivid",  "warm", "wise"};
constexpr std::array<std::string_view, 24> kNouns = {"anchor",  "arcade",  "atlas",  "beacon", "bridge",   "canvas",
                                                     "cedar",   "comet",   "copper", "harbor", "lantern",  "meadow",
                                                     "orbit",   "prairie", "quartz", "river",  "signal",   "summit",
                                                     "thicket", "valley",  "vector", "window", "workshop", "zenith"};

// The scope record's POST: accepted only as 202 with {"status":"accepted",
// "scope_status":"created_or_selected"}.
std::expected<void, AppCommandError> post_scope_record(const CloudSession& session, std::string_view route,
                                                       json::Object body) {
  const std::string name(route);
  auto answer = cloud_http_exchange(CloudHttpRequest{"POST",
                                                     without_trailing_slashes(session.management_plane_url) + name,
                                                     json::write_compact(json::Value(std::move(body))),
                                                     session.session_token_digest,
                                                     {}});
  if (!answer) return std::unexpected(cloud_error("live scope selection failed for " + name + ": " + answer.error()));
  const std::string status = std::to_string(answer->status);
  if (answer->status >= 400) {
    return std::unexpected(cloud_error("live scope selection returned HTTP " + status + " for " + name + ": " +
                                       quoted_body(answer->body, {session.session_token_digest})));
  }
  if (answer->status != 202) {
    return std::unexpected(cloud_error("live scope selection returned HTTP " + status + " for " + name));
  }
  if (!core::text::is_valid_utf8(answer->body)) {
    return std::unexpected(
        cloud_error("failed to read live scope response for " + name + ": stream did not contain valid UTF-8"));
  }
  auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
  if (!parsed) {
    return std::unexpected(
        cloud_error("failed to decode live scope response for " + name + ": " + json::message(parsed.error())));
  }
  if (!parsed->is_object() || json_optional_string(*parsed, "status") != "accepted" ||
      json_optional_string(*parsed, "scope_status") != "created_or_selected") {
    return std::unexpected(cloud_error("live scope response for " + name + " did not confirm created_or_selected"));
  }
  return {};
}

std::expected<void, AppCommandError> write_identity(const fs::path& path, const WorkspaceCloudIdentity& identity) {
  json::Writer w(json::Layout::Pretty);
  identity.write_json(w);
  if (auto made = create_private_directories(path.parent_path()); !made) return made;
  return write_bytes_artifact(path, w.take_text());
}

// The hosted app id of the workspace, from the identity file or newly generated.
std::expected<std::string, AppCommandError> workspace_cloud_app_id(const fs::path& path,
                                                                   const std::string& source_app_identity) {
  if (auto text = core::host::read_text_file(path)) {
    auto identity = WorkspaceCloudIdentity::from_json(*text);
    if (!identity) {
      return std::unexpected(
          AppCommandError{AppCommandError::DecodeArtifact{path.string(), json::message(identity.error())}});
    }
    if (valid_cloud_app_id(identity->cloud_app_id)) {
      if (core::text::trim(identity->source_app_identity).empty()) {
        identity->source_app_identity = source_app_identity;
        if (auto written = write_identity(path, *identity); !written) return std::unexpected(written.error());
      }
      return identity->cloud_app_id;
    }
  }
  auto random = random_bytes(6);
  if (!random) return std::unexpected(cloud_error("failed to generate workspace Cloud identity: " + random.error()));
  WorkspaceCloudIdentity identity;
  identity.cloud_app_id = generated_cloud_app_id(*random);
  identity.source_app_identity = source_app_identity;
  identity.created_at = core::time::system_timestamp_utc_millis();
  if (auto written = write_identity(path, identity); !written) return std::unexpected(written.error());
  return identity.cloud_app_id;
}

}  // namespace

bool valid_cloud_app_id(std::string_view id) {
  if (id.empty() || id.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : id) {
    if (!alnum(c) && c != '-') return false;
  }
  return alnum(id.front()) && alnum(id.back());
}

std::string generated_cloud_app_id(std::string_view random6) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(random6[i]); };
  return std::string(kAdjectives[byte(0) % 24]) + "-" + std::string(kNouns[byte(1) % 24]) + "-" +
         core::digest::hex_encode(random6.substr(2, 4));
}

void CloudSelectionReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("scope_status", scope_status);
  w.key("scope_handoff");
  w.boolean(scope_handoff);
  w.member("management_plane_url", management_plane_url);
  w.member("session_path", session_path);
  w.end_object();
}

json::Value CloudSelectionReceipt::to_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<CloudSelectionReceipt, AppCommandError> execute_cloud_select_command(const fs::path& start,
                                                                                   const CloudSelectCommand& c) {
  auto app_dir = cloud_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  const CloudPaths paths = cloud_paths(*app_dir);
  auto session = load_session(paths.session);
  if (!session) return std::unexpected(std::move(session.error()));
  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const std::string source_app_identity = snapshot->manifest.manifest().app_id;

  std::string app_id;
  if (c.app_id) {
    app_id = *c.app_id;
  } else {
    auto id = workspace_cloud_app_id(paths.workspace_identity, source_app_identity);
    if (!id) return std::unexpected(std::move(id.error()));
    app_id = std::move(*id);
  }

  const bool live = is_live_session(session->management_plane_url);
  if (live) {
    const json::Value org(session->organization_id);
    const json::Value project(c.project_id);
    const json::Value app(app_id);
    const json::Value env(c.environment_id);
    const std::pair<std::string_view, json::Object> requests[] = {
        {"/api/v0/orgs",
         {{"name", json::Value(c.organization_name.value_or(session->organization_id))}, {"organization_id", org}}},
        {"/api/v0/projects",
         {{"name", json::Value(c.project_name.value_or(c.project_id))},
          {"organization_id", org},
          {"project_id", project}}},
        {"/api/v0/apps",
         {{"app_id", app},
          {"name", json::Value(c.app_name.value_or(app_id))},
          {"organization_id", org},
          {"project_id", project}}},
        {"/api/v0/environments",
         {{"app_id", app},
          {"environment_id", env},
          {"name", json::Value(c.environment_name.value_or(c.environment_id))},
          {"organization_id", org},
          {"project_id", project}}},
    };
    for (const auto& [route, body] : requests) {
      if (auto posted = post_scope_record(*session, route, body); !posted) return std::unexpected(posted.error());
    }
  }

  session->selection = CloudSelection{c.project_id, app_id, c.environment_id};
  if (auto written = write_cloud_session(paths.session, *session); !written) return std::unexpected(written.error());

  CloudSelectionReceipt receipt;
  receipt.version = session->version;
  receipt.provider = session->provider;
  receipt.project_id = c.project_id;
  receipt.app_id = app_id;
  receipt.environment_id = c.environment_id;
  receipt.scope_handoff = live;
  receipt.management_plane_url = session->management_plane_url;
  receipt.session_path = render_relative_path(*app_dir, paths.session);
  return receipt;
}

}  // namespace tesmar::cli::app::cloud
