// Effect retry policies: the `[retry_policies.<id>]` entries of `tesmar.toml` with their id and
// bound checks, the resolved policy that every intent binding carries (every default filled in,
// with its canonical document "tesmar.effect_retry_policy.v1" and its "sha256:" digest), the
// compatibility default used where no policy is named, and the strict reader of a stored
// document. The manifest loader validates the table; binding resolution, the effect ledger and
// retry scheduling use the resolved form. Pure functions: no files, no clock, no state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::capabilities {

enum class EffectRetryBackoff : std::uint8_t { Fixed, Exponential };
enum class EffectRetryJitter : std::uint8_t { None, Full };
enum class EffectRetryOnExhausted : std::uint8_t { Failed, ManualReconcile };

// The texts of the enumerations above, indexed by value.
inline constexpr std::array<std::string_view, 2> kBackoffTexts = {"fixed", "exponential"};
inline constexpr std::array<std::string_view, 2> kJitterTexts = {"none", "full"};
inline constexpr std::array<std::string_view, 2> kOnExhaustedTexts = {"failed", "manual_reconcile"};

std::string_view text(EffectRetryBackoff v);
std::string_view text(EffectRetryJitter v);
std::string_view text(EffectRetryOnExhausted v);

// One `[retry_policies.<id>]` entry as written; every key optional.
struct EffectRetryPolicyConfig {
  std::optional<EffectRetryBackoff> backoff;
  std::optional<std::uint64_t> initial_delay_ms;
  std::optional<std::uint64_t> max_delay_ms;
  std::optional<EffectRetryJitter> jitter;
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint64_t> max_elapsed_ms;
  std::optional<EffectRetryOnExhausted> on_exhausted;
  friend bool operator==(const EffectRetryPolicyConfig&, const EffectRetryPolicyConfig&) = default;
};

using EffectRetryPolicies = std::map<std::string, EffectRetryPolicyConfig, std::less<>>;

inline constexpr std::string_view kCompatibilityRetryPolicyId = "tesmar.compat.effect_retry_policy.legacy_exponential";
inline constexpr std::string_view kRetryPolicySchema = "tesmar.effect_retry_policy.v1";

// The error of the whole module:
//   InvalidPolicy     "{path}: {message}"
//   UnknownPolicy     "{path}.retry_policy references unknown retry policy '{message}'" (path = owner path, message =
//   id) SchedulingFailed  "retry policy scheduling failed for request '{path}' attempt {attempt}: {message}" (path =
//   request id)
struct EffectRetryPolicyError {
  enum class Kind : std::uint8_t { InvalidPolicy, UnknownPolicy, SchedulingFailed };
  Kind kind = Kind::InvalidPolicy;
  std::string path;
  std::string message;
  std::uint32_t attempt = 0;
  friend bool operator==(const EffectRetryPolicyError&, const EffectRetryPolicyError&) = default;
};
std::string message(const EffectRetryPolicyError& e);

// The digest of the compatibility default, computed once.
const std::string& compatibility_default_digest();

// A policy with every default filled in. `policy_digest` is the digest of the canonical
// document of the other fields; every constructor here computes it last. A default-built
// record is the compatibility default.
struct ResolvedEffectRetryPolicy {
  std::string policy_id = std::string(kCompatibilityRetryPolicyId);
  std::string policy_digest = compatibility_default_digest();
  EffectRetryBackoff backoff = EffectRetryBackoff::Exponential;
  std::uint64_t initial_delay_ms = 1000;
  std::optional<std::uint64_t> max_delay_ms;
  EffectRetryJitter jitter = EffectRetryJitter::None;
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::uint64_t> max_elapsed_ms;
  EffectRetryOnExhausted on_exhausted = EffectRetryOnExhausted::Failed;

  // The nine-key document; absent limits are written as null.
  core::canonical::CanonicalValue canonical_document() const;
  // Its canonical JSON text: the form the effect ledger stores, stable from version to version.
  std::string canonical_json() const;
  // "sha256:" + hex SHA-256 of canonical_json().
  std::string compute_digest() const;
  static ResolvedEffectRetryPolicy compatibility_default();

  // The record's JSON form: keys in field order, absent limits left out.
  void write_json(core::json::Writer& w) const;
  std::string to_json() const;
  // Requires the six non-optional keys, ignores others, takes the digest as stored.
  [[nodiscard]] static std::expected<ResolvedEffectRetryPolicy, core::json::Error> from_json_value(
      const core::json::Value& v);

  friend bool operator==(const ResolvedEffectRetryPolicy&, const ResolvedEffectRetryPolicy&) = default;
};

// Checks of the `[retry_policies]` table: ids first (blank, surrounding white space, the reserved
// compatibility id, characters), then the bounds of each entry. Ascending id order; first failure.
[[nodiscard]] std::expected<void, EffectRetryPolicyError> validate_retry_policy_configs(
    const EffectRetryPolicies& policies);
[[nodiscard]] std::expected<void, EffectRetryPolicyError> validate_explicit_policy(
    std::string_view id, const EffectRetryPolicyConfig& policy);

// Resolves a binding's policy name (absent: the compatibility default) against the table;
// `owner_path` is the binding's key path.
[[nodiscard]] std::expected<ResolvedEffectRetryPolicy, EffectRetryPolicyError> resolve_retry_policy(
    const EffectRetryPolicies& policies, const std::optional<std::string>& name, std::string_view owner_path);

// Strict reader of a stored canonical document; types and texts only, no bounds. The digest is
// computed anew, so the caller can compare it with the digest stored beside the document.
[[nodiscard]] std::expected<ResolvedEffectRetryPolicy, EffectRetryPolicyError> retry_policy_from_canonical_document(
    const core::canonical::CanonicalValue& document);

}  // namespace tesmar::shell::capabilities
