// File helpers shared by the example and template catalogs: path texts, the command layer's
// file errors, directory creation, whole-file writes, the payload copy and the payload digest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "core/digest/sha256.hpp"
#include "core/host/file.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::examples_catalog {

std::optional<std::string> path_text(const fs::path& path) {
  const std::string& native = path.native();
  if (!core::text::is_valid_utf8(native)) return std::nullopt;
  return native;
}

std::string lossy_path_text(const fs::path& path) { return core::text::to_utf8_lossy(path.native()); }

AppCommandError failure(std::string message) {
  return app::AppCommandError{app::AppCommandError::Scaffold{std::move(message)}};
}

AppCommandError create_path_failed(const fs::path& path, const std::string& error) {
  return failure("failed to create scaffold path " + lossy_path_text(path) + ": " + error);
}

AppCommandError read_failed(const fs::path& path, const std::string& error) {
  return app::AppCommandError{app::AppCommandError::ReadFailed{lossy_path_text(path), error}};
}

AppCommandError write_failed(const fs::path& path, const std::string& error) {
  return app::AppCommandError{app::AppCommandError::WriteArtifact{lossy_path_text(path), error}};
}

Result<void> make_directories(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(create_path_failed(path, ec.message()));
  return {};
}

Result<void> write_artifact(const fs::path& path, std::string_view bytes) {
  if (auto written = core::host::replace_file(path, bytes); !written) {
    return std::unexpected(write_failed(path, core::host::system_error_text(written.error())));
  }
  return {};
}

std::expected<void, std::string> write_path(core::json::Writer& w, const fs::path& path) {
  auto text = path_text(path);
  if (!text) return std::unexpected("path is not valid UTF-8: " + lossy_path_text(path));
  w.string(*text);
  return {};
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile);
  return std::nullopt;
}

std::optional<fs::path> default_workspace_root() {
  if (const char* root = std::getenv("TESMAR_WORKSPACE_ROOT")) return fs::path(root);
  if (auto home = home_dir()) return *home / "Tesmar" / "workspaces";
  return std::nullopt;
}

std::vector<fs::path> split_path_list(std::string_view value) {
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = value.find(':', start);
    out.emplace_back(
        std::string(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool is_passed_over_name(const std::string& name) {
  return name == ".tesmar" || name == ".DS_Store" || name.starts_with("._");
}

namespace {

// Copies one regular file with its permission bits. O_NOFOLLOW on the destination: a link
// planted in the destination folder never redirects the write.
std::expected<void, std::string> copy_file(const fs::path& from, const fs::path& to, fs::perms perms) {
  auto bytes = core::host::read_file(from);
  if (!bytes) return std::unexpected(core::host::message(bytes.error()));
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(core::host::system_error_text(errno));
  core::host::UniqueFd owned(fd);
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::host::system_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, static_cast<mode_t>(perms & fs::perms::mask)) != 0) {
    return std::unexpected(core::host::system_error_text(errno));
  }
  return {};
}

}  // namespace

Result<void> copy_dir_all(const fs::path& source, const fs::path& destination, bool keep_existing) {
  if (auto made = make_directories(destination); !made) return made;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(read_failed(source, ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(read_failed(source, ec.message()));
    const fs::path from = it->path();
    const std::string name = from.filename().native();
    if (is_passed_over_name(name)) continue;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return std::unexpected(read_failed(from, ec.message()));
    const fs::path to = destination / from.filename();
    if (fs::is_regular_file(status)) {
      std::error_code exists_ec;
      if (keep_existing && fs::exists(fs::status(to, exists_ec))) continue;
      if (auto copied = copy_file(from, to, status.permissions()); !copied) {
        return std::unexpected(write_failed(to, copied.error()));
      }
    } else if (fs::is_directory(status)) {
      if (auto copied = copy_dir_all(from, to, keep_existing); !copied) return copied;
    }
  }
  if (ec) return std::unexpected(read_failed(source, ec.message()));
  return {};
}

Result<void> collect_digest_files(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out,
                                  std::string_view strip_prefix_code) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(read_failed(dir, ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(read_failed(dir, ec.message()));
    const fs::path path = it->path();
    if (is_passed_over_name(path.filename().native())) continue;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(read_failed(path, ec.message()));
    if (fs::is_regular_file(status)) {
      const fs::path relative = path.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") {
        return std::unexpected(failure(std::string(strip_prefix_code) +
                                       ".digest.strip_prefix_failed: prefix not found in " + lossy_path_text(path)));
      }
      out.push_back(relative);
    } else if (fs::is_directory(status)) {
      if (auto walked = collect_digest_files(root, path, out, strip_prefix_code); !walked) return walked;
    }
  }
  if (ec) return std::unexpected(read_failed(dir, ec.message()));
  return {};
}

Result<std::string> payload_digest(const fs::path& root, std::vector<fs::path> files) {
  // Component order: each component compared as bytes, a path before every longer path it begins.
  auto components = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p) parts.push_back(c.native());
    return parts;
  };
  std::sort(files.begin(), files.end(),
            [&](const fs::path& a, const fs::path& b) { return components(a) < components(b); });
  core::digest::Sha256 hash;
  const char zero = 0;
  for (const auto& relative : files) {
    std::string joined;
    for (const auto& part : components(relative)) {
      if (!joined.empty()) joined += '/';
      joined += core::text::to_utf8_lossy(part);
    }
    auto bytes = core::host::read_file(root / relative);
    if (!bytes) return std::unexpected(read_failed(root / relative, core::host::message(bytes.error())));
    hash.update(joined);
    hash.update(&zero, 1);
    hash.update(*bytes);
    hash.update(&zero, 1);
  }
  const auto digest = hash.finish();
  std::string hex = core::digest::digest_text(digest);
  return hex.substr(7);  // without "sha256:"
}

}  // namespace tesmar::cli::examples_catalog
