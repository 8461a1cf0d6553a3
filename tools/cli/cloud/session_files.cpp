#include "cli/cloud/session_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "cli/app/report_json.hpp"
#include "core/digest/encoding.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using report_json::optional_text;
using report_json::texts;

AppCommandError write_failed(const fs::path& path, int err) {
  return AppCommandError{AppCommandError::WriteArtifact{path.string(), core::host::system_error_text(err)}};
}

std::expected<std::vector<std::string>, json::Error> read_texts(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Reads required text members into their fields, in the order given; the first failure ends it.
std::expected<void, json::Error> read_text_members(
    const json::RecordReader& r, std::initializer_list<std::pair<const char*, std::string*>> members) {
  for (auto [key, field] : members) {
    auto text = r.string(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return {};
}

// A required member holding a list of texts.
std::expected<std::vector<std::string>, json::Error> read_required_texts(const json::RecordReader& r,
                                                                         std::string_view key) {
  auto member = r.required(key);
  if (!member) return std::unexpected(member.error());
  return read_texts(**member);
}

// An optional member: absent or null reads as none.
const json::Value* present(const json::RecordReader& r, std::string_view key) {
  const auto* v = r.find(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::expected<CloudSelection, json::Error> read_selection(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CloudSelection");
  if (!r) return std::unexpected(r.error());
  CloudSelection s;
  auto p = r->string("project_id");
  if (!p) return std::unexpected(p.error());
  auto a = r->string("app_id");
  if (!a) return std::unexpected(a.error());
  auto e = r->string("environment_id");
  if (!e) return std::unexpected(e.error());
  s.project_id = std::move(*p);
  s.app_id = std::move(*a);
  s.environment_id = std::move(*e);
  return s;
}

std::expected<CloudRuntimeTokenSession, json::Error> read_token_session(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CloudRuntimeTokenSession");
  if (!r) return std::unexpected(r.error());
  CloudRuntimeTokenSession t;
  if (auto read = read_text_members(
          *r,
          {{"token_id", &t.token_id}, {"token_digest", &t.token_digest}, {"runtime_endpoint", &t.runtime_endpoint}});
      !read) {
    return std::unexpected(read.error());
  }
  auto scopes = read_required_texts(*r, "scopes");
  if (!scopes) return std::unexpected(scopes.error());
  t.scopes = std::move(*scopes);
  if (auto read = read_text_members(*r, {{"expires_at", &t.expires_at}}); !read) return std::unexpected(read.error());
  return t;
}

template <class Enum, std::size_t N>
std::expected<Enum, json::Error> read_enum(const json::Value& v, const std::array<std::string_view, N>& names) {
  auto text = json::read_string(v);
  if (!text) return std::unexpected(text.error());
  for (std::size_t i = 0; i < N; ++i) {
    if (*text == names[i]) return static_cast<Enum>(i);
  }
  return std::unexpected(json::unknown_variant(*text, std::span<const std::string_view>(names)));
}

constexpr std::array<std::string_view, 2> kClientNames = {"cli", "studio"};
constexpr std::array<std::string_view, 2> kIntentNames = {"sign_in", "sign_up"};
constexpr std::array<std::string_view, 9> kStateNames = {"unauthenticated",   "pending_browser_authorization",
                                                         "authenticated",     "expired",
                                                         "revoked",           "denied",
                                                         "offline",           "account_not_ready",
                                                         "insufficient_scope"};

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Reads and decodes one session file. A read failure is ReadFailed; a decode failure DecodeArtifact.
std::expected<CloudSession, AppCommandError> read_session_file(const fs::path& path) {
  // Bytes, not text: a file that is there but not UTF-8 is a decode failure, not a missing file.
  auto text = core::host::read_file(path);
  if (!text) {
    return std::unexpected(
        AppCommandError{AppCommandError::ReadFailed{path.string(), core::host::message(text.error())}});
  }
  auto session = CloudSession::from_json(*text);
  if (!session) {
    return std::unexpected(
        AppCommandError{AppCommandError::DecodeArtifact{path.string(), json::message(session.error())}});
  }
  return std::move(*session);
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

CloudPaths cloud_paths(const fs::path& app_dir) {
  const fs::path dir = app_dir / ".tesmar" / "cloud";
  return CloudPaths{dir / "session.json", dir / "local-cell.json", dir / "workspace-identity.json"};
}

std::optional<fs::path> studio_account_session_path() {
  if (auto dir = environment_text("TESMAR_STUDIO_CONFIG_DIR")) return fs::path(*dir) / "cloud" / "session.json";
  if (auto home = environment_text("HOME")) return fs::path(*home) / ".tesmar-studio" / "cloud" / "session.json";
  if (auto profile = environment_text("USERPROFILE")) {
    return fs::path(*profile) / ".tesmar-studio" / "cloud" / "session.json";
  }
  return std::nullopt;
}

std::string_view auth_client_text(CloudAuthClient client) { return kClientNames[static_cast<std::size_t>(client)]; }
std::string_view auth_intent_text(CloudAuthIntent intent) { return kIntentNames[static_cast<std::size_t>(intent)]; }
std::string_view auth_state_text(CloudAuthState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view auth_client_name(CloudAuthClient client) {
  return client == CloudAuthClient::Studio ? "tesmar-studio" : "tesmar-cli";
}

std::vector<std::string> default_studio_session_scopes() {
  return {"studio.local",           "cloud.publish",          "hosted.lineage.read",
          "hosted.provenance.read", "hosted.evidence.export", "telemetry.write"};
}
std::string default_account_readiness_status() { return "ready"; }

void CloudSelection::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("project_id", project_id);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.end_object();
}

void CloudRuntimeTokenSession::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("token_id", token_id);
  w.member("token_digest", token_digest);
  w.member("runtime_endpoint", runtime_endpoint);
  texts(w, "scopes", scopes);
  w.member("expires_at", expires_at);
  w.end_object();
}

void CloudRuntimeTokenRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("token_id", token_id);
  w.member("token_digest", token_digest);
  w.member("app_id", app_id);
  w.member("environment_id", environment_id);
  w.member("runtime_endpoint", runtime_endpoint);
  texts(w, "scopes", scopes);
  w.member("status", status);
  w.member("issued_at", issued_at);
  w.end_object();
}

std::expected<CloudRuntimeTokenRecord, json::Error> CloudRuntimeTokenRecord::from_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CloudRuntimeTokenRecord");
  if (!r) return std::unexpected(r.error());
  CloudRuntimeTokenRecord t;
  if (auto read = read_text_members(*r, {{"token_id", &t.token_id},
                                         {"token_digest", &t.token_digest},
                                         {"app_id", &t.app_id},
                                         {"environment_id", &t.environment_id},
                                         {"runtime_endpoint", &t.runtime_endpoint}});
      !read) {
    return std::unexpected(read.error());
  }
  auto scopes = read_required_texts(*r, "scopes");
  if (!scopes) return std::unexpected(scopes.error());
  t.scopes = std::move(*scopes);
  if (auto read = read_text_members(*r, {{"status", &t.status}, {"issued_at", &t.issued_at}}); !read) {
    return std::unexpected(read.error());
  }
  return t;
}

void CloudSession::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("provider", provider);
  w.member("subject_id", subject_id);
  w.member("organization_id", organization_id);
  w.member("session_token_digest", session_token_digest);
  w.member("management_plane_url", management_plane_url);
  w.member("runtime_cell_url", runtime_cell_url);
  w.member("expires_at", expires_at);
  optional_text(w, "auth_status", auth_status);
  optional_text(w, "user_code", user_code);
  optional_text(w, "verification_uri", verification_uri);
  optional_text(w, "verification_uri_complete", verification_uri_complete);
  texts(w, "scopes", scopes);
  w.member("account_readiness_status", account_readiness_status);
  w.member("auth_client", auth_client_text(auth_client));
  w.member("auth_intent", auth_intent_text(auth_intent));
  w.key("selection");
  if (selection) {
    selection->write_json(w);
  } else {
    w.null();
  }
  if (runtime_token) {
    w.key("runtime_token");
    runtime_token->write_json(w);
  }
  if (session_expires_at) w.member("session_expires_at", *session_expires_at);
  w.end_object();
}

std::string CloudSession::to_pretty_json() const {
  json::Writer w(json::Layout::Pretty);
  write_json(w);
  return w.take_text();
}

std::expected<CloudSession, json::Error> CloudSession::from_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CloudSession");
  if (!r) return std::unexpected(r.error());
  CloudSession s;
  for (auto [key, field] :
       {std::pair{"version", &s.version}, std::pair{"provider", &s.provider}, std::pair{"subject_id", &s.subject_id},
        std::pair{"organization_id", &s.organization_id}, std::pair{"session_token_digest", &s.session_token_digest},
        std::pair{"management_plane_url", &s.management_plane_url}, std::pair{"runtime_cell_url", &s.runtime_cell_url},
        std::pair{"expires_at", &s.expires_at}}) {
    auto text = r->string(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  for (auto [key, field] : {std::pair{"auth_status", &s.auth_status}, std::pair{"user_code", &s.user_code},
                            std::pair{"verification_uri", &s.verification_uri},
                            std::pair{"verification_uri_complete", &s.verification_uri_complete},
                            std::pair{"session_expires_at", &s.session_expires_at}}) {
    auto text = r->optional_string(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  if (const auto* scopes = r->find("scopes")) {
    auto list = read_texts(*scopes);
    if (!list) return std::unexpected(list.error());
    s.scopes = std::move(*list);
  }
  if (const auto* readiness = r->find("account_readiness_status")) {
    auto text = json::read_string(*readiness);
    if (!text) return std::unexpected(text.error());
    s.account_readiness_status = std::move(*text);
  }
  if (const auto* client = r->find("auth_client")) {
    auto value = read_enum<CloudAuthClient>(*client, kClientNames);
    if (!value) return std::unexpected(value.error());
    s.auth_client = *value;
  }
  if (const auto* intent = r->find("auth_intent")) {
    auto value = read_enum<CloudAuthIntent>(*intent, kIntentNames);
    if (!value) return std::unexpected(value.error());
    s.auth_intent = *value;
  }
  if (const auto* selection = present(*r, "selection")) {
    auto value = read_selection(*selection);
    if (!value) return std::unexpected(value.error());
    s.selection = std::move(*value);
  }
  if (const auto* token = present(*r, "runtime_token")) {
    auto value = read_token_session(*token);
    if (!value) return std::unexpected(value.error());
    s.runtime_token = std::move(*value);
  }
  return s;
}

std::expected<CloudSession, json::Error> CloudSession::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return from_value(*value);
}

void WorkspaceCloudIdentity::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("cloud_app_id", cloud_app_id);
  w.member("source_app_identity", source_app_identity);
  w.member("created_at", created_at);
  w.end_object();
}

std::expected<WorkspaceCloudIdentity, json::Error> WorkspaceCloudIdentity::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  auto r = json::RecordReader::open(*value, "struct WorkspaceCloudIdentity");
  if (!r) return std::unexpected(r.error());
  WorkspaceCloudIdentity id;
  for (auto [key, field] :
       {std::pair{"version", &id.version}, std::pair{"cloud_app_id", &id.cloud_app_id},
        std::pair{"source_app_identity", &id.source_app_identity}, std::pair{"created_at", &id.created_at}}) {
    auto s = r->string(key);
    if (!s) return std::unexpected(s.error());
    *field = std::move(*s);
  }
  return id;
}

std::string session_token_fingerprint(std::string_view secret) {
  return "fp:" + core::digest::sha256_hex(secret).substr(0, 12);
}

bool session_expired(const CloudSession& session, std::string_view now) {
  // Canonical UTC texts of one form compare as times when compared as bytes.
  auto past = [&](const std::optional<std::string>& at) {
    if (!at) return false;
    auto normal = core::time::normalize_timestamp_utc_millis(*at);
    return normal && *normal <= now;
  };
  return past(session.session_expires_at) || past(std::optional<std::string>(session.expires_at));
}

bool session_expired_now(const CloudSession& session) {
  return session_expired(session, core::time::system_timestamp_utc_millis());
}

std::expected<std::optional<LoadedCloudSession>, AppCommandError> read_workspace_or_studio_account_session(
    const fs::path& workspace_session_path) {
  auto workspace = read_session_file(workspace_session_path);
  if (workspace) return LoadedCloudSession{std::move(*workspace), workspace_session_path};
  if (!std::holds_alternative<AppCommandError::ReadFailed>(workspace.error().value)) {
    return std::unexpected(std::move(workspace.error()));
  }
  auto copy_path = studio_account_session_path();
  if (!copy_path) return std::nullopt;
  std::error_code ec;
  (void)fs::status(*copy_path, ec);
  if (ec || !fs::exists(*copy_path, ec)) return std::nullopt;
  auto text = core::host::read_text_file(*copy_path);
  if (!text) {
    return std::unexpected(
        AppCommandError{AppCommandError::ReadFailed{copy_path->string(), core::host::message(text.error())}});
  }
  if (blank(*text)) return std::nullopt;
  auto session = CloudSession::from_json(*text);
  if (!session) return std::nullopt;  // a damaged copy is treated as absent
  return LoadedCloudSession{std::move(*session), *copy_path};
}

std::expected<CloudSession, AppCommandError> load_session(const fs::path& workspace_session_path) {
  auto login_required = [] { return cloud_error(std::string(kLoginRequiredMessage)); };
  auto loaded = read_workspace_or_studio_account_session(workspace_session_path);
  if (!loaded) {
    if (std::holds_alternative<AppCommandError::ReadFailed>(loaded.error().value)) {
      return std::unexpected(login_required());
    }
    return std::unexpected(std::move(loaded.error()));
  }
  std::optional<CloudSession> session;
  if (*loaded) {
    session = std::move((*loaded)->session);
  } else {
    auto again = read_session_file(workspace_session_path);
    if (!again) {
      if (std::holds_alternative<AppCommandError::ReadFailed>(again.error().value)) {
        return std::unexpected(login_required());
      }
      return std::unexpected(std::move(again.error()));
    }
    session = std::move(*again);
  }
  // A session past its end is as good as none: its credential would only be refused.
  if (session_expired_now(*session)) return std::unexpected(login_required());
  return std::move(*session);
}

std::expected<void, AppCommandError> create_private_directories(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = create_private_directories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(write_failed(dir, errno));
  if (!fs::is_directory(dir, ec)) return std::unexpected(write_failed(dir, ENOTDIR));
  return {};
}

std::expected<void, AppCommandError> write_private_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (auto made = create_private_directories(parent); !made) return made;

  std::string name = path.filename().string();
  if (name.empty() || !core::text::is_valid_utf8(name)) name = "artifact.json";
  const std::string prefix = "." + name + ".tmp-";

  unsigned char nonce[8];
  std::size_t filled = 0;
  while (filled < sizeof nonce) {
    const ssize_t n = ::getrandom(nonce + filled, sizeof nonce - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          cloud_error("failed to generate temporary artifact nonce: " + core::host::system_error_text(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  const std::string nonce_hex =
      core::digest::hex_encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));

  fs::path temp;
  core::host::UniqueFd fd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = parent / (prefix + nonce_hex + "-" + std::to_string(attempt));
    const int opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened >= 0) {
      fd.reset(opened);
      temp = std::move(candidate);
      break;
    }
    if (errno != EEXIST) return std::unexpected(write_failed(candidate, errno));
  }
  if (!fd.valid())
    return std::unexpected(cloud_error("failed to allocate temporary artifact path for " + path.string()));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      fd.reset();
      ::unlink(temp.c_str());
      return std::unexpected(write_failed(temp, err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) {
    const int err = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(temp, err));
  }
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(path, err));
  }
  core::host::UniqueFd dir_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return std::unexpected(write_failed(path, errno));
  if (::fsync(dir_fd.get()) != 0) return std::unexpected(write_failed(path, errno));
  return {};
}

std::expected<void, AppCommandError> write_json_atomic(const fs::path& path, const CloudSession& session) {
  return write_private_file_atomic(path, session.to_pretty_json());
}

std::expected<void, AppCommandError> write_cloud_session(const fs::path& workspace_session_path,
                                                         const CloudSession& session) {
  if (auto written = write_json_atomic(workspace_session_path, session); !written) return written;
  const bool live =
      session.management_plane_url.starts_with("http://") || session.management_plane_url.starts_with("https://");
  const bool signed_in = !session.auth_status || *session.auth_status == "authenticated";
  if (session.auth_client != CloudAuthClient::Studio || !live || !signed_in) return {};
  auto copy_path = studio_account_session_path();
  if (!copy_path) return {};
  CloudSession copy = session;
  copy.selection.reset();
  copy.runtime_token.reset();
  copy.auth_client = CloudAuthClient::Studio;
  return write_json_atomic(*copy_path, copy);
}

std::expected<fs::path, AppCommandError> cloud_app_dir(const fs::path& start) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(found.error())}});
  return fs::path(*found);
}

}  // namespace tesmar::cli::app::cloud
