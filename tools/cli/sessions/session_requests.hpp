// The request bodies of the session start and its preview, decoded strictly from the parsed
// body: unknown members ignored, a member of the wrong type refused with the reader's message
// (answered 400 "payload.invalid_json"), JSON null read as absent (but `metadata`, when given,
// must be an object).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace tesmar::cli::sessions {

struct HttpAgentSessionStartRequest {
  std::optional<std::string> requested_session_id;
  std::optional<std::uint64_t> expected_head;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> derived_scenario_path;
  std::optional<core::json::Value> target;
  core::json::Object metadata;
  static std::expected<HttpAgentSessionStartRequest, core::json::Error> from_json_value(const core::json::Value& v);
};

struct HttpAgentSessionStartPreviewRequest {
  std::optional<core::json::Value> target;
  std::optional<core::json::Value> preview;
  core::json::Object metadata;
  std::optional<std::string> idempotency_key;
  std::optional<std::uint64_t> expected_head;
  std::optional<std::string> derived_scenario_path;
  static std::expected<HttpAgentSessionStartPreviewRequest, core::json::Error> from_json_value(
      const core::json::Value& v);
};

}  // namespace tesmar::cli::sessions
