// The template registry, catalog, lookup and workspace creation.
#include "cli/templates_catalog/templates_catalog.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "cli/examples_catalog/registry_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::cli::templates_catalog {
namespace {

namespace tr = shell::manifest::toml_read;
namespace ex = examples_catalog;

AppCommandError decode_failed(const std::string& text) {
  return ex::failure("templates.registry.decode_failed: " + text);
}

tr::Read<RawTemplate> read_template(const toml::node& node, const std::string& path) {
  RawTemplate t;
  std::string status;
  const tr::Field fields[] = {
      {"id", true, ex::text_field(t.id)},
      {"source_dir", true, ex::text_field(t.source_dir)},
      {"display_name", true, ex::text_field(t.display_name)},
      {"summary", true, ex::text_field(t.summary)},
      {"default_workspace_name", true, ex::text_field(t.default_workspace_name)},
      {"status", true, ex::text_field(status)},
      {"aliases", false, ex::text_list_field(t.aliases)},
      {"requires_credentials", false, ex::text_list_field(t.requires_credentials)},
  };
  tr::RecordShape shape{.type_name = "RawTemplate", .ignore_unknown = true, .alias_from = {}, .alias_to = {}};
  if (auto read = tr::read_record(node, path, shape, fields); !read) return std::unexpected(std::move(read.error()));
  if (status == "visible") {
    t.status = TemplateStatus::Visible;
  } else if (status == "hidden") {
    t.status = TemplateStatus::Hidden;
  } else {
    return std::unexpected(tr::error_at(node, tr::child_path(path, "status"),
                                        "unknown variant `" + status + "`, expected `visible` or `hidden`"));
  }
  return t;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<fs::path> template_source_roots(const std::optional<fs::path>& current_dir) {
  std::vector<fs::path> roots;
  if (const char* env = std::getenv("TESMAR_TEMPLATES_SOURCE_ROOT")) {
    for (auto& p : ex::split_path_list(env)) {
      if (is_file(p / "templates" / "registry.toml")) roots.push_back(std::move(p));
    }
  }
  if (current_dir) {
    std::error_code ec;
    fs::path dir = fs::canonical(*current_dir, ec);
    if (!ec) {
      while (true) {
        if (is_file(dir / "templates" / "registry.toml")) roots.push_back(dir);
        if (!dir.has_relative_path()) break;
        dir = dir.parent_path();
      }
    }
  }
  return ex::dedupe_paths(roots);
}

void write_strings(core::json::Writer& w, std::string_view key, const std::vector<std::string>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

// A path of the compiled-in table: relative, plain names only.
bool is_plain_relative(std::string_view path) {
  const fs::path p(path);
  if (p.empty() || p.has_root_path()) return false;
  for (const auto& c : p) {
    if (c.empty() || c == "." || c == "..") return false;
  }
  return true;
}

// Replaces the first `app_id = ` line (after its indentation) with the workspace's own.
Result<void> rename_app(const fs::path& target, const std::string& slug) {
  const fs::path manifest = target / "tesmar.toml";
  auto text = core::host::read_text_file(manifest);
  if (!text) return std::unexpected(ex::read_failed(manifest, core::host::message(text.error())));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  bool replaced = false;
  for (auto& line : lines) {
    const std::size_t indent = line.find_first_not_of(" \t");
    if (indent != std::string::npos && std::string_view(line).substr(indent).starts_with("app_id = ")) {
      line = "app_id = \"" + slug + "\"";
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    return std::unexpected(ex::failure("templates.create.app_id_missing: " + ex::lossy_path_text(manifest)));
  }
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return ex::write_artifact(manifest, out);
}

}  // namespace

std::string_view status_text(TemplateStatus status) { return status == TemplateStatus::Visible ? "visible" : "hidden"; }

std::string_view embedded_registry_text() {
  return R"toml(version = 1

[[templates]]
id = "basic-live-chat"
source_dir = "templates/basic-live-chat"
display_name = "Basic Live Chat"
summary = "Minimal LLM-backed chat starter with permissive ontology-ratified assistant replies."
default_workspace_name = "My Live Chat"
status = "visible"
aliases = ["live-chat", "chat", "basic-chat"]
requires_credentials = ["OPENAI_API_KEY"]
)toml";
}

Result<std::vector<RawTemplate>> parse_registry(std::string_view text) {
  auto document = tr::parse_document(text);
  if (!document) return std::unexpected(decode_failed(tr::message(document.error())));
  const toml::table& table = **document;
  const toml::node* version_node = table.get("version");
  if (!version_node) return std::unexpected(decode_failed("missing field `version`"));
  auto version = tr::read_u32(*version_node, "version");
  if (!version) return std::unexpected(decode_failed(tr::message(version.error())));
  const toml::node* list = table.get("templates");
  if (!list) return std::unexpected(decode_failed("missing field `templates`"));
  auto templates = tr::read_list<RawTemplate>(*list, "templates", read_template);
  if (!templates) return std::unexpected(decode_failed(tr::message(templates.error())));
  if (*version != 1) {
    return std::unexpected(ex::failure("templates.registry.unsupported_version: " + std::to_string(*version)));
  }
  return std::move(*templates);
}

std::vector<std::string> template_names(const TemplateRegistryEntry& entry) {
  std::vector<std::string> names{entry.id, ex::source_dir_last_component(entry.source_dir)};
  names.insert(names.end(), entry.aliases.begin(), entry.aliases.end());
  return names;
}

Result<void> validate_aliases(const std::vector<RawTemplate>& templates) {
  std::map<std::string, std::string, std::less<>> owners;
  for (const auto& t : templates) {
    for (const auto& name : template_names(t)) {
      const std::string key = ex::name_key(name);
      auto [it, inserted] = owners.emplace(key, t.id);
      if (!inserted && it->second != t.id) {
        return std::unexpected(ex::failure("templates.registry.alias_conflict: '" + key + "' is used by '" +
                                           it->second + "' and '" + t.id + "'"));
      }
    }
  }
  return {};
}

Result<std::vector<TemplateRegistryEntry>> embedded_template_registry_entries() {
  auto templates = parse_registry();
  if (!templates) return std::unexpected(std::move(templates.error()));
  if (auto checked = validate_aliases(*templates); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*templates);
}

Result<std::vector<TemplateCatalogEntry>> template_catalog_for_current_dir(std::optional<fs::path> current_dir) {
  auto registry = embedded_template_registry_entries();
  if (!registry) return std::unexpected(std::move(registry.error()));
  const std::vector<fs::path> roots = template_source_roots(current_dir);
  std::vector<TemplateCatalogEntry> entries;
  for (auto& r : *registry) {
    TemplateCatalogEntry e;
    for (const auto& root : roots) {
      if (is_file(root / r.source_dir / "tesmar.toml")) {
        e.source_path = root / r.source_dir;
        break;
      }
    }
    e.available = e.source_path.has_value() || r.id == kBuiltInTemplateId;
    e.registry = std::move(r);
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<TemplateCatalogEntry> resolve_template_catalog_entry(std::string_view query,
                                                            std::optional<fs::path> current_dir) {
  auto catalog = template_catalog_for_current_dir(std::move(current_dir));
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const std::string needle = ex::name_key(query);
  std::vector<const TemplateCatalogEntry*> matches;
  for (const auto& entry : *catalog) {
    const auto names = template_names(entry.registry);
    if (std::any_of(names.begin(), names.end(), [&](const auto& n) { return ex::name_key(n) == needle; })) {
      matches.push_back(&entry);
    }
  }
  if (matches.empty()) {
    return std::unexpected(
        ex::failure("templates.resolve.not_found: no template matches '" + std::string(query) + "'"));
  }
  if (matches.size() > 1) {
    std::string ids;
    for (const auto* m : matches) ids += (ids.empty() ? "" : ", ") + m->registry.id;
    return std::unexpected(ex::failure("templates.resolve.ambiguous: '" + std::string(query) + "' matches " + ids));
  }
  return *matches.front();
}

std::string derive_template_workspace_slug(std::string_view workspace_name) {
  const std::string_view name = core::text::trim(workspace_name);
  std::string slug;
  for (char c : name) {
    if (core::text::is_ascii_alpha(c)) {
      slug += core::text::to_ascii_lower(c);
    } else if (core::text::is_ascii_digit(c)) {
      slug += c;
    } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
      // A continuation byte belongs to the non-ASCII character whose first byte was seen.
      continue;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  while (slug.ends_with('-')) slug.pop_back();
  return slug.empty() ? "tesmar-workspace" : slug;
}

Result<fs::path> template_workspace_target_path(const std::string& slug,
                                                const std::optional<fs::path>& destination_root) {
  if (destination_root) return *destination_root / slug;
  auto base = ex::default_workspace_root();
  if (!base) return std::unexpected(ex::failure("templates.create.home_missing: set HOME or TESMAR_WORKSPACE_ROOT"));
  return *base / "templates" / slug;
}

std::string embedded_template_digest(std::span<const EmbeddedTemplateFile> files) {
  std::vector<EmbeddedTemplateFile> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  core::digest::Sha256 hash;
  const char zero = 0;
  for (const auto& f : sorted) {
    hash.update(f.path);
    hash.update(&zero, 1);
    hash.update(f.content);
    hash.update(&zero, 1);
  }
  return core::digest::digest_text(hash.finish()).substr(7);
}

Result<TemplateCreateReport> create_workspace_from_template(std::string_view query, std::string_view workspace_name,
                                                            std::optional<fs::path> current_dir,
                                                            std::optional<fs::path> destination_root) {
  auto entry = resolve_template_catalog_entry(query, std::move(current_dir));
  if (!entry) return std::unexpected(std::move(entry.error()));
  const TemplateRegistryEntry& r = entry->registry;
  if (r.status == TemplateStatus::Hidden) {
    return std::unexpected(ex::failure("templates.create.hidden: '" + r.id + "' is not visible"));
  }
  const std::string slug = derive_template_workspace_slug(workspace_name);
  auto target = template_workspace_target_path(slug, destination_root);
  if (!target) return std::unexpected(std::move(target.error()));
  std::error_code ec;
  if (fs::exists(fs::status(*target, ec))) {
    return std::unexpected(ex::failure("templates.create.target_exists: " + ex::lossy_path_text(*target)));
  }

  std::string digest;
  if (entry->source_path) {
    if (auto copied = ex::copy_dir_all(*entry->source_path, *target, false); !copied) {
      return std::unexpected(std::move(copied.error()));
    }
    std::vector<fs::path> files;
    if (auto walked = ex::collect_digest_files(*entry->source_path, *entry->source_path, files, "templates"); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    auto computed = ex::payload_digest(*entry->source_path, std::move(files));
    if (!computed) return std::unexpected(std::move(computed.error()));
    digest = std::move(*computed);
  } else if (r.id == kBuiltInTemplateId) {
    if (auto made = ex::make_directories(*target); !made) return std::unexpected(std::move(made.error()));
    for (const auto& file : basic_live_chat_template_files()) {
      if (!is_plain_relative(file.path)) {
        return std::unexpected(ex::failure("templates.embedded.invalid_path: " + std::string(file.path)));
      }
      const fs::path path = *target / file.path;
      if (auto made = ex::make_directories(path.parent_path()); !made) {
        return std::unexpected(std::move(made.error()));
      }
      if (auto written = ex::write_artifact(path, file.content); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
    digest = embedded_template_digest(basic_live_chat_template_files());
  } else {
    return std::unexpected(ex::failure("templates.create.source_missing: source payload not found for '" + r.id + "'"));
  }

  if (auto renamed = rename_app(*target, slug); !renamed) return std::unexpected(std::move(renamed.error()));
  const fs::path dir = *target / ".tesmar";
  if (auto made = ex::make_directories(dir); !made) return std::unexpected(std::move(made.error()));
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.member("version", "tesmar_template_source_v1");
  w.member("template_id", r.id);
  w.member("template_display_name", r.display_name);
  w.member("template_source_dir", r.source_dir);
  w.member("template_source_digest", digest);
  w.member("workspace_name", workspace_name);
  w.member("workspace_slug", slug);
  w.member("app_id", slug);
  w.key("created_at_unix");
  w.unsigned_integer(ex::unix_seconds_now());
  w.end_object();
  if (auto written = ex::write_artifact(dir / "template-source.json", w.take_text()); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return TemplateCreateReport{r.id,    slug, std::string(workspace_name),  slug,
                              *target, true, "Template workspace created."};
}

std::expected<void, std::string> TemplateCatalogEntry::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("id", registry.id);
  w.member("source_dir", registry.source_dir);
  w.member("display_name", registry.display_name);
  w.member("summary", registry.summary);
  w.member("default_workspace_name", registry.default_workspace_name);
  w.member("status", status_text(registry.status));
  write_strings(w, "aliases", registry.aliases);
  write_strings(w, "requires_credentials", registry.requires_credentials);
  w.key("source_path");
  if (source_path) {
    if (auto ok = ex::write_path(w, *source_path); !ok) return ok;
  } else {
    w.null();
  }
  w.key("available");
  w.boolean(available);
  w.end_object();
  return {};
}

std::expected<void, std::string> TemplateCatalog::write_json(core::json::Writer& w) const {
  w.begin_array();
  for (const auto& e : entries) {
    if (auto ok = e.write_json(w); !ok) return ok;
  }
  w.end_array();
  return {};
}

std::expected<void, std::string> TemplateCreateReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("app_id", app_id);
  w.member("workspace_name", workspace_name);
  w.member("workspace_slug", workspace_slug);
  w.key("target_path");
  if (auto ok = ex::write_path(w, target_path); !ok) return ok;
  w.key("created");
  w.boolean(created);
  w.member("message", message);
  w.end_object();
  return {};
}

}  // namespace tesmar::cli::templates_catalog
