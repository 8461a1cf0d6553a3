#include "cli/scaffold/scaffold.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/scaffold/templates.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::scaffold {
namespace {

namespace fs = std::filesystem;
using Error = app::AppCommandError;

Error failure(std::string message) { return Error{Error::Scaffold{std::move(message)}}; }

Error invalid_target(const std::string& resolved, std::string_view message) {
  return failure("invalid scaffold target '" + resolved + "': " + std::string(message));
}

Error invalid_pattern(std::string_view folded) {
  return failure("invalid scaffold pattern '" + std::string(folded) + "': expected 'sensor', 'decision', or 'chat'");
}

// The last ordinary component of the resolved path: empty components and every "." but a
// leading one are dropped; "..", the root or a leading "." leave no name.
std::optional<std::string> raw_app_name(const std::string& resolved) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  bool absolute = !resolved.empty() && resolved.front() == '/';
  while (start <= resolved.size()) {
    std::size_t end = resolved.find('/', start);
    if (end == std::string::npos) end = resolved.size();
    std::string part = resolved.substr(start, end - start);
    if (!part.empty() && !(part == "." && (absolute || !parts.empty()))) parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == ".." || last == ".") return std::nullopt;
  return last;
}

std::optional<PatternKind> pattern_kind(std::string_view folded) {
  struct Entry {
    std::string_view value;
    PatternKind kind;
  };
  constexpr Entry kPatterns[] = {
      {"sensor", PatternKind::Sensor},
      {"fallible-sensor", PatternKind::Sensor},
      {"decision", PatternKind::Decision},
      {"llm-decision", PatternKind::Decision},
      {"llm-decision-containment", PatternKind::Decision},
      {"chat", PatternKind::Chat},
      {"chat-agent", PatternKind::Chat},
      {"agent-chat", PatternKind::Chat},
  };
  for (const auto& entry : kPatterns)
    if (entry.value == folded) return entry.kind;
  return std::nullopt;
}

std::expected<ScaffoldTemplate, Error> agents_template(const std::string& raw) {
  std::vector<std::string> namespaces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = raw.find(',', start);
    const std::string piece(core::text::trim(
        std::string_view(raw).substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (piece.empty())
      return std::unexpected(invalid_scaffold_agents(raw, "agent names must be comma-separated and non-empty"));
    if (piece[0] < 'a' || piece[0] > 'z')
      return std::unexpected(
          invalid_scaffold_agents(raw, "agent namespace '" + piece + "' must start with a lowercase ASCII letter"));
    for (char c : piece)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
        return std::unexpected(invalid_scaffold_agents(
            raw, "agent namespace '" + piece + "' may only contain lowercase ASCII letters, digits, and underscores"));
    for (const auto& earlier : namespaces)
      if (earlier == piece)
        return std::unexpected(invalid_scaffold_agents(raw, "duplicate agent namespace '" + piece + "'"));
    namespaces.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (namespaces.size() < 2)
    return std::unexpected(invalid_scaffold_agents(raw, "provide at least two comma-separated agent namespaces"));
  return ScaffoldTemplate{ScaffoldTemplate::Agents{std::move(namespaces)}};
}

std::expected<void, Error> make_directory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(failure("failed to create scaffold path " + path + ": " + ec.message()));
  return {};
}

// O_NOFOLLOW: a link planted inside the new app must not redirect a write elsewhere.
std::expected<void, Error> write_file(const std::string& path, std::string_view content) {
  auto failed = [&](int error) {
    return std::unexpected(failure("failed to write scaffold file " + path + ": " + std::strerror(error)));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  return {};
}

}  // namespace

Error invalid_scaffold_agents(std::string_view raw_agents, std::string_view message) {
  return failure("invalid scaffold agents '" + std::string(raw_agents) + "': " + std::string(message));
}

std::expected<std::string, Error> execute_scaffold_command(std::string_view base_dir, std::string_view target,
                                                           const std::optional<std::string>& agents,
                                                           const std::optional<std::string>& pattern) {
  const std::string resolved =
      (!target.empty() && target.front() == '/') ? std::string(target) : (fs::path(base_dir) / target).string();

  const auto raw_name = raw_app_name(resolved);
  if (!raw_name) return std::unexpected(invalid_target(resolved, "could not derive an app name from the target path"));
  if (!core::text::is_valid_utf8(*raw_name))
    return std::unexpected(invalid_target(resolved, "app names must be valid UTF-8"));
  const std::string app_name(core::text::trim(*raw_name));
  if (app_name.empty()) return std::unexpected(invalid_target(resolved, "app name must not be blank"));
  // The name is written into the manifest as a TOML basic string; characters that would need
  // escaping there are refused rather than producing a manifest that does not load.
  for (unsigned char c : app_name)
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f)
      return std::unexpected(
          invalid_target(resolved, "app name must not contain double quotes, backslashes, or control characters"));

  ScaffoldTemplate chosen{ScaffoldTemplate::Basic{}};
  if (pattern) {
    std::string folded(core::text::trim(*pattern));
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto kind = pattern_kind(folded);
    if (!kind) return std::unexpected(invalid_pattern(folded));
    chosen.value = ScaffoldTemplate::Pattern{*kind};
  } else if (agents) {
    auto with_agents = agents_template(*agents);
    if (!with_agents) return std::unexpected(std::move(with_agents.error()));
    chosen = std::move(*with_agents);
  }

  // lstat: a link counts as existing even when it dangles, so nothing is written through it.
  struct stat existing {};
  if (::lstat(resolved.c_str(), &existing) == 0)
    return std::unexpected(failure("scaffold target already exists: " + resolved));

  std::vector<std::string> directories{"ontology", "mappings", "helpers", "prompts", "schemas", "fixtures"};
  if (const auto* with_agents = std::get_if<ScaffoldTemplate::Agents>(&chosen.value)) {
    directories = {"ontology", "mappings", "fixtures"};
    for (const auto& name : with_agents->namespaces) directories.push_back("ontology/" + name);
  }
  directories.push_back(".agents/skills/tesmar-expert");
  directories.push_back(".claude/skills/tesmar-expert");

  if (auto made = make_directory(resolved); !made) return std::unexpected(std::move(made.error()));
  for (const auto& dir : directories)
    if (auto made = make_directory((fs::path(resolved) / dir).string()); !made)
      return std::unexpected(std::move(made.error()));

  for (const auto& file : files(chosen, app_name))
    if (auto written = write_file((fs::path(resolved) / file.path).string(), file.content); !written)
      return std::unexpected(std::move(written.error()));
  for (std::string_view skill : {".agents/skills/tesmar-expert/SKILL.md", ".claude/skills/tesmar-expert/SKILL.md"})
    if (auto written = write_file((fs::path(resolved) / skill).string(), skill_text()); !written)
      return std::unexpected(std::move(written.error()));
  return resolved;
}

}  // namespace tesmar::cli::scaffold
