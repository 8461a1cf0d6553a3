#include "shell/capabilities/effect_retry_policy.hpp"

#include <array>
#include <limits>
#include <type_traits>

#include "core/digest/sha256.hpp"
#include "core/json/record.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::capabilities {
namespace {

using core::canonical::CanonicalValue;

constexpr std::uint64_t kMaxDelayMs = 86'400'000;
constexpr std::uint64_t kMaxElapsedMs = 2'592'000'000;

std::unexpected<EffectRetryPolicyError> invalid(std::string path, std::string message) {
  return std::unexpected(
      EffectRetryPolicyError{EffectRetryPolicyError::Kind::InvalidPolicy, std::move(path), std::move(message), 0});
}

std::string between(std::uint64_t high) { return "must be between 1 and " + std::to_string(high) + " inclusive"; }

// Canonical integers are signed 64-bit; resolved limits are bounded far below that range.
CanonicalValue integer(std::uint64_t v) { return CanonicalValue(static_cast<long long>(v)); }

template <class T>
CanonicalValue optional_integer(const std::optional<T>& v) {
  return v ? integer(*v) : CanonicalValue(nullptr);
}

template <class E, std::size_t N>
std::optional<E> parse_text(std::string_view s, const std::array<std::string_view, N>& texts) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

// An enumeration in JSON: its text, or an object whose only key is the text and whose value is null.
template <class E, std::size_t N>
std::expected<E, core::json::Error> read_enum(const core::json::Value* v, std::string_view key,
                                              const std::array<std::string_view, N>& texts,
                                              std::string_view type_name) {
  if (v == nullptr) return std::unexpected(core::json::missing_field(key));
  std::string found;
  if (v->is_string()) {
    found = v->as_string();
  } else if (v->is_object() && v->as_object().size() == 1 && v->as_object().begin()->second.is_null()) {
    found = v->as_object().begin()->first;
  } else {
    return std::unexpected(core::json::invalid_type(*v, "enum " + std::string(type_name)));
  }
  if (auto e = parse_text<E>(found, texts)) return *e;
  return std::unexpected(core::json::unknown_variant(found, {texts[0], texts[1]}));
}

std::unexpected<EffectRetryPolicyError> invalid_policy_document(std::string message) {
  return invalid("resolved_retry_policy", std::move(message));
}

const CanonicalValue* field(const CanonicalValue::Object& o, std::string_view key) {
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

std::expected<std::string, EffectRetryPolicyError> canonical_string_field(const CanonicalValue::Object& o,
                                                                          std::string_view key) {
  const CanonicalValue* v = field(o, key);
  if (v == nullptr || v->kind() != CanonicalValue::Kind::String) {
    return invalid_policy_document("resolved policy field '" + std::string(key) + "' must be a string");
  }
  return v->as_string();
}

std::expected<std::uint64_t, EffectRetryPolicyError> non_negative(const CanonicalValue& v, std::string_view key) {
  if (v.as_integer() < 0)
    return invalid_policy_document("resolved policy field '" + std::string(key) + "' must be >= 0");
  return static_cast<std::uint64_t>(v.as_integer());
}

std::expected<std::uint64_t, EffectRetryPolicyError> canonical_u64_field(const CanonicalValue::Object& o,
                                                                         std::string_view key) {
  const CanonicalValue* v = field(o, key);
  if (v == nullptr || v->kind() != CanonicalValue::Kind::Integer) {
    return invalid_policy_document("resolved policy field '" + std::string(key) + "' must be an integer");
  }
  return non_negative(*v, key);
}

std::expected<std::optional<std::uint64_t>, EffectRetryPolicyError> canonical_optional_u64_field(
    const CanonicalValue::Object& o, std::string_view key) {
  const CanonicalValue* v = field(o, key);
  if (v != nullptr && v->is_null()) return std::optional<std::uint64_t>();
  if (v == nullptr || v->kind() != CanonicalValue::Kind::Integer) {
    return invalid_policy_document("resolved policy field '" + std::string(key) + "' must be null or an integer");
  }
  auto n = non_negative(*v, key);
  if (!n) return std::unexpected(n.error());
  return std::optional(*n);
}

}  // namespace

std::string_view text(EffectRetryBackoff v) { return kBackoffTexts[static_cast<std::size_t>(v)]; }
std::string_view text(EffectRetryJitter v) { return kJitterTexts[static_cast<std::size_t>(v)]; }
std::string_view text(EffectRetryOnExhausted v) { return kOnExhaustedTexts[static_cast<std::size_t>(v)]; }

std::string message(const EffectRetryPolicyError& e) {
  switch (e.kind) {
    case EffectRetryPolicyError::Kind::InvalidPolicy:
      return e.path + ": " + e.message;
    case EffectRetryPolicyError::Kind::UnknownPolicy:
      return e.path + ".retry_policy references unknown retry policy '" + e.message + "'";
    case EffectRetryPolicyError::Kind::SchedulingFailed:
      return "retry policy scheduling failed for request '" + e.path + "' attempt " + std::to_string(e.attempt) + ": " +
             e.message;
  }
  return e.message;
}

CanonicalValue ResolvedEffectRetryPolicy::canonical_document() const {
  CanonicalValue::Object o;
  o.emplace("backoff", std::string(text(backoff)));
  o.emplace("initial_delay_ms", integer(initial_delay_ms));
  o.emplace("jitter", std::string(text(jitter)));
  o.emplace("max_attempts", optional_integer(max_attempts));
  o.emplace("max_delay_ms", optional_integer(max_delay_ms));
  o.emplace("max_elapsed_ms", optional_integer(max_elapsed_ms));
  o.emplace("on_exhausted", std::string(text(on_exhausted)));
  o.emplace("policy_id", policy_id);
  o.emplace("schema", std::string(kRetryPolicySchema));
  return CanonicalValue(std::move(o));
}

std::string ResolvedEffectRetryPolicy::canonical_json() const {
  return core::canonical::canonical_text(canonical_document());
}

std::string ResolvedEffectRetryPolicy::compute_digest() const { return core::digest::sha256_digest(canonical_json()); }

const std::string& compatibility_default_digest() {
  // Built from the document text directly: a default-built record takes this digest.
  static const std::string digest = core::digest::sha256_digest(
      R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"none","max_attempts":null,"max_delay_ms":null,)"
      R"("max_elapsed_ms":null,"on_exhausted":"failed","policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential",)"
      R"("schema":"tesmar.effect_retry_policy.v1"})");
  return digest;
}

ResolvedEffectRetryPolicy ResolvedEffectRetryPolicy::compatibility_default() {
  ResolvedEffectRetryPolicy p;
  p.policy_digest = p.compute_digest();
  return p;
}

void ResolvedEffectRetryPolicy::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("policy_id", policy_id);
  w.member("policy_digest", policy_digest);
  w.member("backoff", text(backoff));
  w.key("initial_delay_ms");
  w.unsigned_integer(initial_delay_ms);
  if (max_delay_ms) {
    w.key("max_delay_ms");
    w.unsigned_integer(*max_delay_ms);
  }
  w.member("jitter", text(jitter));
  if (max_attempts) {
    w.key("max_attempts");
    w.unsigned_integer(*max_attempts);
  }
  if (max_elapsed_ms) {
    w.key("max_elapsed_ms");
    w.unsigned_integer(*max_elapsed_ms);
  }
  w.member("on_exhausted", text(on_exhausted));
  w.end_object();
}

std::string ResolvedEffectRetryPolicy::to_json() const {
  core::json::Writer w;
  write_json(w);
  return w.take_text();
}

std::expected<ResolvedEffectRetryPolicy, core::json::Error> ResolvedEffectRetryPolicy::from_json_value(
    const core::json::Value& v) {
  auto r = core::json::RecordReader::open(v, "struct ResolvedEffectRetryPolicy");
  if (!r) return std::unexpected(r.error());
  ResolvedEffectRetryPolicy p;
  auto id = r->string("policy_id");
  if (!id) return std::unexpected(id.error());
  p.policy_id = std::move(*id);
  auto digest = r->string("policy_digest");
  if (!digest) return std::unexpected(digest.error());
  p.policy_digest = std::move(*digest);
  auto backoff = read_enum<EffectRetryBackoff>(r->find("backoff"), "backoff", kBackoffTexts, "EffectRetryBackoff");
  if (!backoff) return std::unexpected(backoff.error());
  p.backoff = *backoff;
  auto initial = r->u64("initial_delay_ms");
  if (!initial) return std::unexpected(initial.error());
  p.initial_delay_ms = *initial;
  const auto optional_u64 = [&](std::string_view key, auto& out) -> std::expected<void, core::json::Error> {
    const core::json::Value* f = r->find(key);
    if (f == nullptr || f->is_null()) return {};
    auto n = core::json::read_u64(*f);
    if (!n) return std::unexpected(n.error());
    using T = typename std::remove_reference_t<decltype(out)>::value_type;
    if (*n > std::numeric_limits<T>::max()) {
      return std::unexpected(core::json::invalid_value(*f, "u" + std::to_string(sizeof(T) * 8)));
    }
    out = static_cast<T>(*n);
    return {};
  };
  if (auto s = optional_u64("max_delay_ms", p.max_delay_ms); !s) return std::unexpected(s.error());
  auto jitter = read_enum<EffectRetryJitter>(r->find("jitter"), "jitter", kJitterTexts, "EffectRetryJitter");
  if (!jitter) return std::unexpected(jitter.error());
  p.jitter = *jitter;
  if (auto s = optional_u64("max_attempts", p.max_attempts); !s) return std::unexpected(s.error());
  if (auto s = optional_u64("max_elapsed_ms", p.max_elapsed_ms); !s) return std::unexpected(s.error());
  auto exhausted = read_enum<EffectRetryOnExhausted>(r->find("on_exhausted"), "on_exhausted", kOnExhaustedTexts,
                                                     "EffectRetryOnExhausted");
  if (!exhausted) return std::unexpected(exhausted.error());
  p.on_exhausted = *exhausted;
  return p;
}

std::expected<void, EffectRetryPolicyError> validate_explicit_policy(std::string_view id,
                                                                     const EffectRetryPolicyConfig& policy) {
  const std::string base = "[retry_policies." + std::string(id) + "]";
  const std::uint64_t initial = policy.initial_delay_ms.value_or(1000);
  if (initial < 1 || initial > kMaxDelayMs) return invalid(base + ".initial_delay_ms", between(kMaxDelayMs));
  if (policy.max_delay_ms) {
    if (*policy.max_delay_ms < 1 || *policy.max_delay_ms > kMaxDelayMs)
      return invalid(base + ".max_delay_ms", between(kMaxDelayMs));
    if (*policy.max_delay_ms < initial)
      return invalid(base + ".max_delay_ms", "must be greater than or equal to initial_delay_ms");
  }
  if (policy.max_attempts && (*policy.max_attempts < 1 || *policy.max_attempts > 100)) {
    return invalid(base + ".max_attempts", between(100));
  }
  if (!policy.max_attempts && !policy.max_elapsed_ms) {
    return invalid(base, "explicit retry policies must set max_attempts or max_elapsed_ms");
  }
  if (policy.max_elapsed_ms && (*policy.max_elapsed_ms < 1 || *policy.max_elapsed_ms > kMaxElapsedMs)) {
    return invalid(base + ".max_elapsed_ms", between(kMaxElapsedMs));
  }
  return {};
}

std::expected<void, EffectRetryPolicyError> validate_retry_policy_configs(const EffectRetryPolicies& policies) {
  for (const auto& [id, policy] : policies) {
    const std::string_view trimmed = core::text::trim(id);
    if (trimmed.empty()) return invalid("[retry_policies]", "retry policy ids must not be blank");
    const std::string path = "[retry_policies]." + id;
    if (trimmed != id) return invalid(path, "retry policy ids must not have surrounding whitespace");
    if (id == kCompatibilityRetryPolicyId)
      return invalid(path, "the implicit compatibility retry policy id is reserved");
    for (char c : id) {
      if (!core::text::is_ascii_alphanumeric(c) && c != '_' && c != '-' && c != '.') {
        return invalid(path, "retry policy ids may contain only ASCII letters, digits, '_', '-', and '.'");
      }
    }
    if (auto r = validate_explicit_policy(id, policy); !r) return r;
  }
  return {};
}

std::expected<ResolvedEffectRetryPolicy, EffectRetryPolicyError> resolve_retry_policy(
    const EffectRetryPolicies& policies, const std::optional<std::string>& name, std::string_view owner_path) {
  if (!name) return ResolvedEffectRetryPolicy::compatibility_default();
  const std::string id(core::text::trim(*name));
  if (id.empty()) return invalid(std::string(owner_path) + ".retry_policy", "must not be blank");
  const auto it = policies.find(id);
  if (it == policies.end()) {
    return std::unexpected(
        EffectRetryPolicyError{EffectRetryPolicyError::Kind::UnknownPolicy, std::string(owner_path), id, 0});
  }
  if (auto r = validate_explicit_policy(id, it->second); !r) return std::unexpected(r.error());
  const EffectRetryPolicyConfig& c = it->second;
  ResolvedEffectRetryPolicy p;
  p.policy_id = id;
  p.backoff = c.backoff.value_or(EffectRetryBackoff::Exponential);
  p.initial_delay_ms = c.initial_delay_ms.value_or(1000);
  p.max_delay_ms = c.max_delay_ms;
  p.jitter = c.jitter.value_or(EffectRetryJitter::None);
  p.max_attempts = c.max_attempts;
  p.max_elapsed_ms = c.max_elapsed_ms;
  p.on_exhausted = c.on_exhausted.value_or(EffectRetryOnExhausted::Failed);
  p.policy_digest = p.compute_digest();
  return p;
}

std::expected<ResolvedEffectRetryPolicy, EffectRetryPolicyError> retry_policy_from_canonical_document(
    const CanonicalValue& document) {
  if (document.kind() != CanonicalValue::Kind::Object)
    return invalid_policy_document("resolved policy document must be an object");
  const auto& o = document.as_object();
  const CanonicalValue* schema = field(o, "schema");
  if (schema == nullptr || schema->kind() != CanonicalValue::Kind::String ||
      schema->as_string() != kRetryPolicySchema) {
    return invalid_policy_document("resolved policy schema must be '" + std::string(kRetryPolicySchema) + "'");
  }
  ResolvedEffectRetryPolicy p;
  auto id = canonical_string_field(o, "policy_id");
  if (!id) return std::unexpected(id.error());
  p.policy_id = std::move(*id);

  auto backoff = canonical_string_field(o, "backoff");
  if (!backoff) return std::unexpected(backoff.error());
  const auto b = parse_text<EffectRetryBackoff>(*backoff, kBackoffTexts);
  if (!b) return invalid_policy_document("resolved policy backoff '" + *backoff + "' is unsupported");
  p.backoff = *b;

  auto initial = canonical_u64_field(o, "initial_delay_ms");
  if (!initial) return std::unexpected(initial.error());
  p.initial_delay_ms = *initial;
  auto max_delay = canonical_optional_u64_field(o, "max_delay_ms");
  if (!max_delay) return std::unexpected(max_delay.error());
  p.max_delay_ms = *max_delay;

  auto jitter = canonical_string_field(o, "jitter");
  if (!jitter) return std::unexpected(jitter.error());
  const auto j = parse_text<EffectRetryJitter>(*jitter, kJitterTexts);
  if (!j) return invalid_policy_document("resolved policy jitter '" + *jitter + "' is unsupported");
  p.jitter = *j;

  auto attempts = canonical_optional_u64_field(o, "max_attempts");
  if (!attempts) return std::unexpected(attempts.error());
  if (*attempts) {
    if (**attempts > std::numeric_limits<std::uint32_t>::max()) {
      return invalid_policy_document("resolved policy max_attempts does not fit in u32");
    }
    p.max_attempts = static_cast<std::uint32_t>(**attempts);
  }
  auto elapsed = canonical_optional_u64_field(o, "max_elapsed_ms");
  if (!elapsed) return std::unexpected(elapsed.error());
  p.max_elapsed_ms = *elapsed;

  auto exhausted = canonical_string_field(o, "on_exhausted");
  if (!exhausted) return std::unexpected(exhausted.error());
  const auto e = parse_text<EffectRetryOnExhausted>(*exhausted, kOnExhaustedTexts);
  if (!e) return invalid_policy_document("resolved policy on_exhausted '" + *exhausted + "' is unsupported");
  p.on_exhausted = *e;

  p.policy_digest = p.compute_digest();
  return p;
}

}  // namespace tesmar::shell::capabilities
