// The descriptor file `.tesmar/dev-shell.json`: how a running `dev` session advertises its
// inspection API inside the app directory. The inspection server writes it after binding and
// removes it when it stops; clients take the address and the context to send from it. It is a
// pointer to a live process, never a store. It holds the session's access token, so it is
// written readable by its owner only, and the token never appears in any rendered output.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/inspection_error.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::inspection {

inline constexpr std::string_view kProtocolVersion = "1.0.0";
inline constexpr std::uint32_t kApiVersion = 2;
inline constexpr std::string_view kDescriptorRelativePath = ".tesmar/dev-shell.json";

struct InspectionDescriptor {
  std::string message_type = "handshake";
  std::string protocol_version = std::string(kProtocolVersion);
  std::uint32_t api_version = kApiVersion;
  std::string lineage_id;
  std::uint64_t committed_head = 0;
  std::string evaluator_digest;
  std::optional<std::string> prompt_bundle_digest;
  std::optional<std::string> package_digest;
  std::string app_id;
  std::string app_dir;
  std::string session_id;
  std::string listen_addr;
  std::uint32_t pid = 0;
  std::string started_at;
  // The secret a client presents with each request; left out when the session has none. Its
  // member name is a sensitive key, so every redacted rendering masks it.
  std::optional<std::string> access_token;

  friend bool operator==(const InspectionDescriptor&, const InspectionDescriptor&) = default;

  // Members in record order; digests as null when absent, the access token left out.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  // Every member required except the digests (missing or null) and the access token.
  [[nodiscard]] static std::expected<InspectionDescriptor, core::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<InspectionDescriptor, core::json::Error> from_json_value(
      const core::json::Value& v);
};

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

std::filesystem::path descriptor_path(const std::filesystem::path& app_dir);
// Creates missing parent directories (the descriptor's folder is narrowed to mode 0700),
// renders the descriptor through `policy` (pretty, keys sorted, no trailing newline) into a new
// file of mode 0600 and renames it over `path`, so nothing at `path` is ever written through.
[[nodiscard]] std::expected<void, InspectionApiError> write_descriptor(const std::filesystem::path& path,
                                                                       const InspectionDescriptor& descriptor,
                                                                       const redaction::RedactionPolicy& policy);
[[nodiscard]] std::expected<InspectionDescriptor, InspectionApiError> read_descriptor(
    const std::filesystem::path& app_dir);
// The file's content as read, unknown members and all.
[[nodiscard]] std::expected<core::json::Value, InspectionApiError> read_descriptor_json(
    const std::filesystem::path& app_dir);

}  // namespace tesmar::shell::inspection
