// The local user and the runtime status line the shell shows, and the readable alias of an
// identifier with its short suffix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::studio {

struct HumanName {
  std::string alias;
  std::string id;
  friend bool operator==(const HumanName&, const HumanName&) = default;

  // The short form of `id`: 8 bytes after "sha256:" for a digest, else its first 8 bytes; short
  // ids whole. A cut never splits a character: it moves back to the character's start.
  std::string short_suffix() const;
};

struct UserIdentity {
  std::string name;
  friend bool operator==(const UserIdentity&, const UserIdentity&) = default;

  // USER when set and valid Unicode (even empty), else USERNAME, else "unknown".
  static UserIdentity from_env();
};

struct ShellRuntimeStatus {
  std::string label;
  std::optional<std::string> detail;
  bool emphasized = false;
  std::uint8_t tone = 0;  // 0 neutral, 1 success, 2 warning, 3 danger, 4 accent
  friend bool operator==(const ShellRuntimeStatus&, const ShellRuntimeStatus&) = default;

  static ShellRuntimeStatus make(std::string_view label, std::optional<std::string> detail, std::uint8_t tone,
                                 bool emphasized);
  static ShellRuntimeStatus no_workspace();
};

}  // namespace tesmar::studio
