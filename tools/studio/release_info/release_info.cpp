#include "studio/release_info/release_info.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::studio::release_info {

namespace {

std::string strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

std::string normalized_or_default(const std::optional<std::string>& value, std::string_view fallback) {
  if (value) {
    std::string v = strip_v(core::text::trim(*value));
    if (!v.empty()) return v;
  }
  return strip_v(fallback);
}

ReleaseInfo default_release_info() {
  auto d = [](std::string_view v) { return normalized_or_default(std::nullopt, v); };
  return {d(kDefaultVersion), d(kDefaultVersion), d(kDefaultVersion),
          d(kDefaultChannel), d(kDefaultRuntime), {std::string(kDefaultArchitecture)}};
}

ReleaseInfo parse_release_info(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc || !doc->is_object()) return default_release_info();
  const auto& obj = doc->as_object();
  std::optional<std::string> fields[5];
  const char* keys[5] = {"tesmar_version", "studio_version", "build_version", "release_channel", "studio_runtime"};
  for (int i = 0; i < 5; ++i) {
    auto it = obj.find(keys[i]);
    if (it == obj.end()) continue;
    // A key of the wrong type makes the whole file unusable.
    if (!it->second.is_string()) return default_release_info();
    fields[i] = it->second.as_string();
  }
  std::optional<std::vector<std::string>> architectures;
  if (auto it = obj.find("architectures"); it != obj.end()) {
    if (!it->second.is_array()) return default_release_info();
    std::vector<std::string> list;
    for (const auto& entry : it->second.as_array()) {
      if (!entry.is_string()) return default_release_info();
      std::string_view trimmed = core::text::trim(entry.as_string());
      if (!trimmed.empty()) list.emplace_back(trimmed);
    }
    architectures = std::move(list);
  }
  ReleaseInfo info;
  info.tesmar_version = normalized_or_default(fields[0], kDefaultVersion);
  info.studio_version = normalized_or_default(fields[1], kDefaultVersion);
  info.build_version = normalized_or_default(fields[2], kDefaultVersion);
  info.release_channel = normalized_or_default(fields[3], kDefaultChannel);
  info.studio_runtime = normalized_or_default(fields[4], kDefaultRuntime);
  info.architectures = architectures ? *architectures : std::vector<std::string>{std::string(kDefaultArchitecture)};
  return info;
}

ReleaseInfo load_release_info_from(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return default_release_info();
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in.good() && !in.eof()) return default_release_info();
  std::string text = buffer.str();
  if (!core::text::is_valid_utf8(text)) return default_release_info();
  return parse_release_info(text);
}

ReleaseInfo load_release_info() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return default_release_info();
  std::filesystem::path folder = exe.parent_path();
  if (!folder.has_parent_path() || folder.parent_path() == folder) return default_release_info();
  return load_release_info_from(folder.parent_path() / "Resources" / "release-info.json");
}

const ReleaseInfo& current() {
  static const ReleaseInfo* info = new ReleaseInfo(load_release_info());
  return *info;
}

}  // namespace tesmar::studio::release_info
