#include "studio/model/workspace_config.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::studio::model {
namespace {

namespace json = core::json;
using json_read::Read;
using json_read::RecordRead;
using json_read::text;
using json_read::Value;

// The components of a path as the comparison sees them: the root, then every non-empty
// component except "." (a leading "." of a relative path is kept).
std::vector<std::string_view> components(const std::string& p) {
  std::vector<std::string_view> out;
  std::string_view s(p);
  if (!s.empty() && s.front() == '/') out.push_back("/");
  std::size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view part = s.substr(start, end - start);
    if (!part.empty()) {
      if (part != "." || (first && out.empty())) out.push_back(part);
      first = false;
    }
    start = end + 1;
  }
  return out;
}

Read<std::filesystem::path> path_of(const Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "path string"));
  return std::filesystem::path(v.as_string());
}

Read<Workspace> workspace(const Value& v) {
  RecordRead r(v, "struct Workspace", 3);
  Workspace w;
  r.required("path", w.path, path_of);
  r.required("label", w.label, text);
  r.optional("last_selected_lineage", w.last_selected_lineage, text);
  return r.finish(std::move(w));
}

Read<BundledExampleMeta> bundled_example(const Value& v) {
  RecordRead r(v, "struct BundledExampleMeta", 8);
  BundledExampleMeta e;
  r.required("id", e.id, text);
  r.optional("display_name", e.display_name, text);
  r.optional("summary", e.summary, text);
  r.defaulted("deterministic_by_default", e.deterministic_by_default, json_read::boolean);
  r.defaulted("requires_credentials", e.requires_credentials, json_read::texts);
  r.optional("installed_version", e.installed_version, text);
  r.required("installed", e.installed, json_read::boolean);
  r.optional("install_path", e.install_path, path_of);
  return r.finish(std::move(e));
}

// Paths are written as text; a path that is not UTF-8 has no JSON form.
bool write_path(json::Writer& w, const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!core::text::is_valid_utf8(s)) return false;
  w.string(s);
  return true;
}

bool write_workspace(json::Writer& w, const Workspace& ws) {
  w.begin_object();
  w.key("path");
  if (!write_path(w, ws.path)) return false;
  w.member("label", ws.label);
  if (ws.last_selected_lineage) w.member("last_selected_lineage", *ws.last_selected_lineage);
  w.end_object();
  return true;
}

bool write_example(json::Writer& w, const BundledExampleMeta& e) {
  w.begin_object();
  w.member("id", e.id);
  if (e.display_name) w.member("display_name", *e.display_name);
  if (e.summary) w.member("summary", *e.summary);
  if (e.deterministic_by_default) {
    w.key("deterministic_by_default");
    w.boolean(true);
  }
  if (!e.requires_credentials.empty()) {
    w.key("requires_credentials");
    w.begin_array();
    for (const auto& c : e.requires_credentials) w.string(c);
    w.end_array();
  }
  if (e.installed_version) w.member("installed_version", *e.installed_version);
  w.key("installed");
  w.boolean(e.installed);
  if (e.install_path) {
    w.key("install_path");
    if (!write_path(w, *e.install_path)) return false;
  }
  w.end_object();
  return true;
}

}  // namespace

bool same_workspace_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

void WorkspaceConfig::set_current(Workspace workspace) {
  std::erase_if(recent, [&](const Workspace& w) { return same_workspace_path(w.path, workspace.path); });
  recent.insert(recent.begin(), workspace);
  if (recent.size() > kMaxRecentWorkspaces) recent.resize(kMaxRecentWorkspaces);
  current = std::move(workspace);
}

void WorkspaceConfig::upsert_bundled_example(BundledExampleMeta example) {
  for (auto& e : bundled_examples) {
    if (e.id == example.id) {
      e = std::move(example);
      return;
    }
  }
  bundled_examples.push_back(std::move(example));
  std::stable_sort(bundled_examples.begin(), bundled_examples.end(),
                   [](const BundledExampleMeta& a, const BundledExampleMeta& b) { return a.id < b.id; });
}

std::optional<std::string> normalized_cloud_magic_auth_email(std::string_view email) {
  std::string n = core::text::to_ascii_lowercase(core::text::trim(email));
  if (n.find('@') == std::string::npos) return std::nullopt;
  return n;
}

void WorkspaceConfig::remember_cloud_magic_auth_email(std::string_view email) {
  auto n = normalized_cloud_magic_auth_email(email);
  if (!n) return;
  std::erase_if(recent_cloud_magic_auth_emails,
                [&](const std::string& e) { return core::text::eq_ignore_ascii_case(e, *n); });
  recent_cloud_magic_auth_emails.insert(recent_cloud_magic_auth_emails.begin(), std::move(*n));
  if (recent_cloud_magic_auth_emails.size() > kMaxRecentSignInEmails)
    recent_cloud_magic_auth_emails.resize(kMaxRecentSignInEmails);
}

std::vector<std::string> WorkspaceConfig::normalized_recent_cloud_magic_auth_emails() const {
  std::vector<std::string> out;
  for (const auto& e : recent_cloud_magic_auth_emails) {
    if (out.size() == kMaxRecentSignInEmails) break;
    auto n = normalized_cloud_magic_auth_email(e);
    if (!n) continue;
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const std::string& t) { return core::text::eq_ignore_ascii_case(t, *n); });
    if (!seen) out.push_back(std::move(*n));
  }
  return out;
}

std::expected<std::string, core::json::Error> workspace_config_to_json(const WorkspaceConfig& config) {
  const auto not_utf8 = [] { return std::unexpected(core::json::Error{"path contains invalid UTF-8 characters"}); };
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  if (config.current) {
    w.key("current");
    if (!write_workspace(w, *config.current)) return not_utf8();
  }
  if (!config.recent.empty()) {
    w.key("recent");
    w.begin_array();
    for (const auto& ws : config.recent)
      if (!write_workspace(w, ws)) return not_utf8();
    w.end_array();
  }
  if (config.default_workspace) {
    w.key("default_workspace");
    if (!write_path(w, *config.default_workspace)) return not_utf8();
  }
  if (config.local_workspace_root) {
    w.key("local_workspace_root");
    if (!write_path(w, *config.local_workspace_root)) return not_utf8();
  }
  if (!config.bundled_examples.empty()) {
    w.key("bundled_examples");
    w.begin_array();
    for (const auto& e : config.bundled_examples)
      if (!write_example(w, e)) return not_utf8();
    w.end_array();
  }
  if (!config.example_source_roots.empty()) {
    w.key("example_source_roots");
    w.begin_array();
    for (const auto& p : config.example_source_roots)
      if (!write_path(w, p)) return not_utf8();
    w.end_array();
  }
  if (!config.recent_cloud_magic_auth_emails.empty()) {
    w.key("recent_cloud_magic_auth_emails");
    w.begin_array();
    for (const auto& e : config.recent_cloud_magic_auth_emails) w.string(e);
    w.end_array();
  }
  w.end_object();
  return w.take_text();
}

Read<WorkspaceConfig> workspace_config_from_json(const Value& value) {
  RecordRead r(value, "struct WorkspaceConfig", 7);
  WorkspaceConfig c;
  r.optional("current", c.current, workspace);
  r.defaulted("recent", c.recent, json_read::list_of(workspace));
  r.optional("default_workspace", c.default_workspace, path_of);
  r.optional("local_workspace_root", c.local_workspace_root, path_of);
  r.defaulted("bundled_examples", c.bundled_examples, json_read::list_of(bundled_example));
  r.defaulted("example_source_roots", c.example_source_roots, json_read::list_of(path_of));
  r.defaulted("recent_cloud_magic_auth_emails", c.recent_cloud_magic_auth_emails, json_read::texts);
  return r.finish(std::move(c));
}

Read<WorkspaceConfig> workspace_config_from_text(std::string_view text_in) {
  return json_read::read_text(text_in, [](const Value& v) { return workspace_config_from_json(v); });
}

}  // namespace tesmar::studio::model
