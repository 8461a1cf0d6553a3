#include "studio/components/identity.hpp"

#include <cstdlib>

#include "core/text/utf8.hpp"

namespace tesmar::studio {

namespace {

constexpr std::string_view kShaPrefix = "sha256:";

// `s` cut to at most `n` bytes without splitting a character.
std::string_view cut(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!core::text::is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

}  // namespace

std::string HumanName::short_suffix() const {
  std::size_t n = id.size();
  if (n < 7) return id;
  if (std::string_view(id).starts_with(kShaPrefix) && n >= 16) {
    return std::string(cut(std::string_view(id).substr(kShaPrefix.size()), 8));
  }
  if (n < 9) return id;
  return std::string(cut(id, 8));
}

UserIdentity UserIdentity::from_env() {
  if (auto u = env_text("USER")) return {*u};
  if (auto u = env_text("USERNAME")) return {*u};
  return {"unknown"};
}

ShellRuntimeStatus ShellRuntimeStatus::make(std::string_view label, std::optional<std::string> detail,
                                            std::uint8_t tone, bool emphasized) {
  return {std::string(label), std::move(detail), emphasized, tone};
}

ShellRuntimeStatus ShellRuntimeStatus::no_workspace() {
  return {"Choose Workspace", std::string("Open a Tesmar app"), false, 0};
}

}  // namespace tesmar::studio
