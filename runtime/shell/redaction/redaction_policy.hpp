// The redaction policy: the one object through which the engine strips secrets from what it
// prints, writes or serves. It masks known secret values (an app's resolved credentials, a
// server's bearer token), the token after "bearer ", words shaped like a model vendor's secret
// API key, and in JSON every value under a sensitive key; each masked stretch becomes
// "[redacted]". The audits (audit.cpp) report where a document still holds such a secret.
// Callers: the command line's error line, log wrappers, exports, the inspection API and the
// development server. A policy is immutable once built and safe to share between threads.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::shell::redaction {

using JsonValue = core::json::Value;

inline constexpr std::string_view kRedacted = "[redacted]";
// Secret values shorter than this (in characters) are not searched for.
inline constexpr std::size_t kMinimumSecretLength = 4;
// The three characters with which the model vendors' secret API keys begin.
inline constexpr std::string_view kKeyPrefix = "sk-";

// A half-open byte range [start, end) of a UTF-8 text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One unredacted secret found by an audit.
struct RedactionFinding {
  std::string artifact;
  std::string location;
  std::string detail;
  friend bool operator==(const RedactionFinding&, const RedactionFinding&) = default;
  // {"artifact", "location", "detail"} in that order.
  std::string to_json() const;
  JsonValue to_json_value() const;
};

// A record that failed to become a JSON value.
struct SerializeError {
  std::string text;
};
std::string message(const SerializeError& e);

// A record renders when it turns itself into a JSON value, directly or with a possible error.
template <typename T>
concept JsonValueRecord = requires(const T& t) {
  { t.to_json_value() } -> std::convertible_to<JsonValue>;
};
template <typename T>
concept FallibleJsonValueRecord = requires(const T& t) {
  { t.to_json_value() } -> std::same_as<std::expected<JsonValue, SerializeError>>;
};

bool is_sensitive_key(std::string_view key);
bool is_redacted_token(std::string_view text);
std::vector<ByteRange> bearer_token_spans(std::string_view text);
// Ranges of the words shaped like a vendor's secret key, left to right; `first_only` stops at one.
std::vector<ByteRange> key_like_word_spans(std::string_view text, bool first_only = false);
std::string replace_ranges(std::string_view text, const std::vector<ByteRange>& ranges);
// The value of a text that, trimmed, is one complete JSON object or array; nothing otherwise.
std::optional<JsonValue> parse_embedded_json(std::string_view text);

class ResolvedCredentials;

class RedactionPolicy {
 public:
  // A policy without secret values: it still masks bearer tokens, key-like words and sensitive keys.
  RedactionPolicy() = default;
  static RedactionPolicy from_secret_values(std::vector<std::string> values);
  static RedactionPolicy from_resolved_credentials(const ResolvedCredentials& credentials);
  RedactionPolicy with_secret_values(std::vector<std::string> values) const;

  // Non-blank, at least kMinimumSecretLength characters, distinct, longest first, equal lengths
  // in ascending byte order.
  const std::vector<std::string>& secret_values() const { return secret_values_; }

  std::string redact_text(std::string_view text) const;
  void redact_json_value(JsonValue& value) const;
  std::string redact_embedded_json_text(std::string_view text) const;

  [[nodiscard]] std::expected<JsonValue, SerializeError> redact_serializable(const JsonValue& value) const;
  [[nodiscard]] std::expected<std::string, SerializeError> render_json(const JsonValue& value) const;
  [[nodiscard]] std::expected<std::string, SerializeError> render_pretty_json(const JsonValue& value) const;

  template <typename T>
  requires(JsonValueRecord<T> ||
           FallibleJsonValueRecord<T>) std::expected<JsonValue, SerializeError> redact_serializable(const T& record)
  const {
    if constexpr (FallibleJsonValueRecord<T>) {
      auto v = record.to_json_value();
      if (!v) return std::unexpected(v.error());
      return redact_serializable(*v);
    } else {
      return redact_serializable(JsonValue(record.to_json_value()));
    }
  }
  template <typename T>
  requires(JsonValueRecord<T> ||
           FallibleJsonValueRecord<T>) std::expected<std::string, SerializeError> render_json(const T& record)
  const {
    auto v = redact_serializable(record);
    if (!v) return std::unexpected(v.error());
    return core::json::write_compact(*v);
  }
  template <typename T>
  requires(JsonValueRecord<T> ||
           FallibleJsonValueRecord<T>) std::expected<std::string, SerializeError> render_pretty_json(const T& record)
  const {
    auto v = redact_serializable(record);
    if (!v) return std::unexpected(v.error());
    return core::json::write_pretty(*v);
  }

  // Audits: where a document still holds a secret. None of them changes anything.
  std::vector<RedactionFinding> audit_json(std::string_view artifact, const JsonValue& value) const;
  void audit_json_value_at(std::string_view artifact, std::string_view location, const JsonValue& value,
                           std::vector<RedactionFinding>& findings) const;
  void audit_embedded_json_text_at(std::string_view artifact, std::string_view location, std::string_view text,
                                   std::vector<RedactionFinding>& findings) const;
  std::vector<RedactionFinding> audit_observations(std::string_view artifact,
                                                   const std::vector<store::Observation>& observations) const;

  // The policy as the observation store's export hook (the store knows no policy of its own).
  store::RedactionPolicy store_policy() const;

  friend bool operator==(const RedactionPolicy&, const RedactionPolicy&) = default;

 private:
  explicit RedactionPolicy(std::vector<std::string> values) : secret_values_(std::move(values)) {}
  std::vector<std::string> secret_values_;
};

// At most three findings for one text: a secret value, a bearer token, a key-like word.
std::vector<RedactionFinding> audit_text_at(const std::vector<std::string>& secret_values, std::string_view artifact,
                                            std::string_view location, std::string_view text);

}  // namespace tesmar::shell::redaction
