#include "cli/serve/request_params.hpp"

#include "core/digest/sha256.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

template <class Record>
core::json::Value reparsed(const Record& record) {
  auto value = core::json::parse(shell::store::to_json(record), {.duplicates = core::json::DuplicateKeys::LaterWins});
  return value ? std::move(*value) : core::json::Value();
}

std::expected<core::json::Value, ServeError> parse_body(std::string_view body, core::json::DuplicateKeys keys) {
  auto value = core::json::parse(body, {.duplicates = keys});
  if (!value) return std::unexpected(ServeError{ServeError::InvalidJson{core::json::message(value.error())}});
  return std::move(*value);
}

}  // namespace

std::optional<std::string> non_empty_param(const http::QueryParams& params, std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  const std::string_view v = core::text::trim(it->second);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::expected<std::optional<std::uint32_t>, ServeError> parse_optional_u32_param(const http::QueryParams& params,
                                                                                 std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::optional<std::uint32_t>{};
  auto value = http::parse_strict_u32(it->second);
  if (!value)
    return std::unexpected(invalid_query_parameter(std::string(name), it->second, "an unsigned 32-bit integer"));
  return std::optional<std::uint32_t>{*value};
}

std::expected<std::optional<std::uint64_t>, ServeError> parse_optional_u64_param(const http::QueryParams& params,
                                                                                 std::string_view name) {
  auto it = params.find(name);
  if (it == params.end()) return std::optional<std::uint64_t>{};
  auto value = http::parse_strict_u64(it->second);
  if (!value)
    return std::unexpected(invalid_query_parameter(std::string(name), it->second, "an unsigned 64-bit integer"));
  return std::optional<std::uint64_t>{*value};
}

std::optional<std::string> non_empty_string(std::string text) {
  std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

void push_unique(std::vector<std::string>& list, std::string text) {
  for (const auto& item : list) {
    if (item == text) return;
  }
  list.push_back(std::move(text));
}

std::string sha256_prefixed(std::string_view bytes) { return core::digest::sha256_digest(bytes); }

std::expected<core::json::Value, ServeError> parse_json_value_body(std::string_view body) {
  return parse_body(body, core::json::DuplicateKeys::LaterWins);
}

std::expected<core::json::Value, ServeError> parse_json_record_body(std::string_view body) {
  return parse_body(body, core::json::DuplicateKeys::Refuse);
}

core::json::Value stored_observation_json(const shell::store::StoredObservation& o) { return reparsed(o); }
core::json::Value lineage_record_json(const shell::store::LineageRecord& r) { return reparsed(r); }
core::json::Value lineage_event_json(const shell::store::LineageEventRecord& r) { return reparsed(r); }
core::json::Value run_invocation_json(const shell::store::RunInvocationRecord& r) { return reparsed(r); }
core::json::Value committed_activation_json(const shell::store::CommittedActivationRecord& r) { return reparsed(r); }

}  // namespace tesmar::cli::serve
