// Which release the Studio is: the packaged engine version, the Studio's version and build, the
// release channel, the interface runtime and the processor architectures. Read once per process
// from "release-info.json" in the "Resources" folder beside the executable's folder (written when
// the Studio is packaged); every failure gives the built-in defaults, so the record is always
// complete.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::studio::release_info {

struct ReleaseInfo {
  std::string tesmar_version;
  std::string studio_version;
  std::string build_version;
  std::string release_channel;
  std::string studio_runtime;
  std::vector<std::string> architectures;
  friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

inline constexpr std::string_view kDefaultVersion = "0.4.8-preview.11";
inline constexpr std::string_view kDefaultChannel = "preview";
inline constexpr std::string_view kDefaultRuntime = "tesmar-studio-ui on Qt 6";
inline constexpr std::string_view kDefaultArchitecture = "x86_64";

ReleaseInfo default_release_info();

// The process-wide record, loaded on the first call.
const ReleaseInfo& current();

// Loads from the file beside the running executable; never fails.
ReleaseInfo load_release_info();
// Loads from the given file (the defaults when it is missing or unusable); never fails.
ReleaseInfo load_release_info_from(const std::filesystem::path& file);
// Reads the text of a release file; the defaults for anything unusable.
ReleaseInfo parse_release_info(std::string_view text);

// Trimmed, leading lower-case "v" letters removed; the default (with the same removal) when the
// value is absent or nothing is left.
std::string normalized_or_default(const std::optional<std::string>& value, std::string_view fallback);

}  // namespace tesmar::studio::release_info
