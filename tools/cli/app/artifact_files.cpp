#include "cli/app/artifact_files.hpp"

#include <system_error>

#include "core/host/file.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

AppCommandError write_failed(const fs::path& path, int code) {
  return AppCommandError{AppCommandError::WriteArtifact{path.string(), core::host::os_error_text(code)}};
}

}  // namespace

std::expected<void, AppCommandError> write_bytes_artifact(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(write_failed(parent, ec.value()));
  }
  if (auto ok = core::host::replace_file(path, bytes); !ok) return std::unexpected(write_failed(path, ok.error()));
  return {};
}

std::expected<void, AppCommandError> write_json_artifact(const fs::path& path, const core::json::Value& value) {
  return write_bytes_artifact(path, core::json::write_pretty(value));
}

void update_digest_string(core::digest::Sha256& sha, std::string_view text) { sha.update_framed(text); }

std::string hash_prefixed_bytes(std::string_view domain, std::string_view payload) {
  return core::digest::framed_domain_digest(domain, payload);
}

std::expected<std::string, AppCommandError> read_artifact_bytes(const fs::path& path) {
  auto bytes = core::host::read_file(path);
  if (!bytes) {
    return std::unexpected(
        AppCommandError{AppCommandError::ReadFailed{path.string(), core::host::message(bytes.error())}});
  }
  return std::move(*bytes);
}

std::expected<std::string, AppCommandError> file_artifact_digest(const fs::path& path) {
  auto bytes = read_artifact_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return hash_prefixed_bytes("artifact", *bytes);
}

std::string render_relative_path(const fs::path& root, const fs::path& path) {
  return shell::manifest::render_relative_path(root.string(), path.string());
}

std::string encode_file_name_part(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace tesmar::cli::app
