// Reading and checking the compiled-in example registry, and the name keys lookup compares.
#include <map>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "cli/examples_catalog/registry_fields.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::cli::examples_catalog {
namespace {

namespace tr = shell::manifest::toml_read;

AppCommandError decode_failed(const std::string& text) { return failure("examples.registry.decode_failed: " + text); }

std::optional<ExampleStatus> parse_status(std::string_view text) {
  if (text == "bundled") return ExampleStatus::Bundled;
  if (text == "installable") return ExampleStatus::Installable;
  if (text == "dev-only") return ExampleStatus::DevOnly;
  if (text == "retired") return ExampleStatus::Retired;
  return std::nullopt;
}

tr::Read<RawExample> read_example(const toml::node& node, const std::string& path) {
  RawExample e;
  std::string status;
  const tr::Field fields[] = {
      {"id", true, text_field(e.id)},
      {"app_id", true, text_field(e.app_id)},
      {"source_dir", true, text_field(e.source_dir)},
      {"display_name", true, text_field(e.display_name)},
      {"summary", true, text_field(e.summary)},
      {"status", true, text_field(status)},
      {"aliases", false, text_list_field(e.aliases)},
      {"default_fixture", true, text_field(e.default_fixture)},
      {"deterministic_by_default", true,
       [&e](const toml::node& n, const std::string& p) -> tr::Status {
         auto v = tr::read_bool(n, p);
         if (!v) return std::unexpected(std::move(v.error()));
         e.deterministic_by_default = *v;
         return {};
       }},
      {"requires_credentials", false, text_list_field(e.requires_credentials)},
      {"bundle_artifacts", false, text_list_field(e.bundle_artifacts)},
      {"replacement", false,
       [&e](const toml::node& n, const std::string& p) -> tr::Status {
         auto v = tr::read_string(n, p);
         if (!v) return std::unexpected(std::move(v.error()));
         e.replacement = std::move(*v);
         return {};
       }},
  };
  tr::RecordShape shape{.type_name = "RawExample", .ignore_unknown = true, .alias_from = {}, .alias_to = {}};
  if (auto read = tr::read_record(node, path, shape, fields); !read) return std::unexpected(std::move(read.error()));
  auto parsed = parse_status(status);
  if (!parsed) {
    return std::unexpected(tr::error_at(
        node, tr::child_path(path, "status"),
        "unknown variant `" + status + "`, expected one of `bundled`, `installable`, `dev-only`, `retired`"));
  }
  e.status = *parsed;
  return e;
}

}  // namespace

std::string_view status_text(ExampleStatus status) {
  switch (status) {
    case ExampleStatus::Bundled:
      return "bundled";
    case ExampleStatus::Installable:
      return "installable";
    case ExampleStatus::DevOnly:
      return "dev-only";
    case ExampleStatus::Retired:
      return "retired";
  }
  return "installable";
}

Result<std::vector<RawExample>> parse_registry(std::string_view text) {
  auto document = tr::parse_document(text);
  if (!document) return std::unexpected(decode_failed(tr::message(document.error())));
  const toml::table& table = **document;
  const toml::node* version_node = table.get("version");
  if (!version_node) return std::unexpected(decode_failed("missing field `version`"));
  auto version = tr::read_u32(*version_node, "version");
  if (!version) return std::unexpected(decode_failed(tr::message(version.error())));
  std::vector<RawExample> examples;
  if (const toml::node* list = table.get("examples")) {
    auto read = tr::read_list<RawExample>(*list, "examples", read_example);
    if (!read) return std::unexpected(decode_failed(tr::message(read.error())));
    examples = std::move(*read);
  } else {
    return std::unexpected(decode_failed("missing field `examples`"));
  }
  if (*version != 1) {
    return std::unexpected(failure("examples.registry.unsupported_version: " + std::to_string(*version)));
  }
  return examples;
}

std::string name_key(std::string_view name) { return core::text::to_ascii_lowercase(core::text::trim(name)); }

std::string source_dir_last_component(const std::string& source_dir) {
  // The last component of the path; a path ending in ".." or made only of roots and "." has none.
  std::string last;
  bool any = false;
  std::size_t start = 0;
  while (start <= source_dir.size()) {
    std::size_t end = source_dir.find('/', start);
    if (end == std::string::npos) end = source_dir.size();
    const std::string piece = source_dir.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      last = piece;
      any = true;
    }
    start = end + 1;
  }
  if (!any || last == ".." || !core::text::is_valid_utf8(last)) return source_dir;
  return last;
}

std::vector<std::string> example_names(const ExampleRegistryEntry& entry) {
  std::vector<std::string> names{entry.id, entry.app_id, source_dir_last_component(entry.source_dir)};
  names.insert(names.end(), entry.aliases.begin(), entry.aliases.end());
  return names;
}

Result<void> validate_aliases(const std::vector<RawExample>& examples) {
  std::map<std::string, std::string, std::less<>> owners;
  for (const auto& example : examples) {
    for (const auto& name : example_names(example)) {
      const std::string key = name_key(name);
      auto [it, inserted] = owners.emplace(key, example.id);
      if (!inserted && it->second != example.id) {
        return std::unexpected(failure("examples.registry.alias_conflict: '" + key + "' is used by '" + it->second +
                                       "' and '" + example.id + "'"));
      }
    }
  }
  return {};
}

Result<std::vector<ExampleRegistryEntry>> embedded_example_registry_entries() {
  auto examples = parse_registry();
  if (!examples) return std::unexpected(std::move(examples.error()));
  if (auto checked = validate_aliases(*examples); !checked) return std::unexpected(std::move(checked.error()));
  return std::move(*examples);
}

}  // namespace tesmar::cli::examples_catalog
