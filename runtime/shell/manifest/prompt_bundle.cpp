#include "shell/manifest/prompt_bundle.hpp"

#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::shell::manifest {

void PromptBundleFile::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("path", path);
  w.member("content", content);
  w.end_object();
}

void PromptModelFacingFormat::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("model_ref", model_ref);
  if (provider_ref) w.member("provider_ref", *provider_ref);
  if (structured_output_schema_ref) w.member("structured_output_schema_ref", *structured_output_schema_ref);
  w.end_object();
}

void PromptBundle::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.key("prompt_files");
  w.begin_array();
  for (const auto& f : prompt_files) f.write_json(w);
  w.end_array();
  w.key("schema_files");
  w.begin_array();
  for (const auto& f : schema_files) f.write_json(w);
  w.end_array();
  w.key("model_facing_format");
  w.begin_array();
  for (const auto& m : model_facing_format) m.write_json(w);
  w.end_array();
  w.end_object();
}

std::string PromptBundle::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

std::string PromptBundle::digest() const { return core::digest::domain_digest(kPromptBundleDigestTag, to_json()); }

std::optional<std::string_view> PromptBundle::schema_content(std::string_view schema_ref) const {
  const std::string wanted = normalize_relative_path(core::text::trim(schema_ref));
  for (const auto& file : schema_files) {
    if (file.path == wanted) return std::string_view(file.content);
  }
  return std::nullopt;
}

}  // namespace tesmar::shell::manifest
