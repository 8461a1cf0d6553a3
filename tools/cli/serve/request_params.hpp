// The small readers with which route handlers take their inputs: query parameters (trimmed
// texts, strict unsigned numbers), trimming helpers, the "sha256:" digest of raw bytes, the
// decoding of a request body into the route's request record, and the store's row records as
// JSON values.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::serve {

// The value trimmed, or nothing when missing or blank.
std::optional<std::string> non_empty_param(const http::QueryParams& params, std::string_view name);
// Nothing when missing; the value read strictly as received; `InvalidQueryParameter` otherwise.
std::expected<std::optional<std::uint32_t>, ServeError> parse_optional_u32_param(const http::QueryParams& params,
                                                                                 std::string_view name);
std::expected<std::optional<std::uint64_t>, ServeError> parse_optional_u64_param(const http::QueryParams& params,
                                                                                 std::string_view name);
// Nothing for a blank text; otherwise the trimmed text without its trailing "/" characters.
std::optional<std::string> non_empty_string(std::string text);
void push_unique(std::vector<std::string>& list, std::string text);
// "sha256:" and the digest of the bytes as they are.
std::string sha256_prefixed(std::string_view bytes);

// A request record decodes itself from the parsed body.
template <class Body>
concept DecodableBody = requires(const core::json::Value& v) {
  { Body::from_json_value(v) } -> std::same_as<std::expected<Body, core::json::Error>>;
};

// The body as one JSON document (white space after it allowed; an empty body refused);
// `InvalidJson` with the decoder's message otherwise. A key given twice is an error of a
// record body; in a body taken as a plain JSON value the later one wins.
std::expected<core::json::Value, ServeError> parse_json_value_body(std::string_view body);
std::expected<core::json::Value, ServeError> parse_json_record_body(std::string_view body);

template <DecodableBody Body>
std::expected<Body, ServeError> parse_json_body(std::string_view body) {
  auto value = parse_json_record_body(body);
  if (!value) return std::unexpected(value.error());
  auto decoded = Body::from_json_value(*value);
  if (!decoded) return std::unexpected(ServeError{ServeError::InvalidJson{core::json::message(decoded.error())}});
  return std::move(*decoded);
}

// The store's records in their JSON form, as value trees.
core::json::Value stored_observation_json(const shell::store::StoredObservation& o);
core::json::Value lineage_record_json(const shell::store::LineageRecord& r);
core::json::Value lineage_event_json(const shell::store::LineageEventRecord& r);
core::json::Value run_invocation_json(const shell::store::RunInvocationRecord& r);
core::json::Value committed_activation_json(const shell::store::CommittedActivationRecord& r);

}  // namespace tesmar::cli::serve
