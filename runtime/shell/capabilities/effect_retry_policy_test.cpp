#include "shell/capabilities/effect_retry_policy.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"

namespace tesmar::shell::capabilities {
namespace {

using core::canonical::CanonicalValue;

constexpr std::string_view kDefaultDocument =
    R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"none","max_attempts":null,"max_delay_ms":null,)"
    R"("max_elapsed_ms":null,"on_exhausted":"failed","policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential",)"
    R"("schema":"tesmar.effect_retry_policy.v1"})";

ResolvedEffectRetryPolicy fast() {
  ResolvedEffectRetryPolicy p;
  p.policy_id = "fast";
  p.max_delay_ms = 8000;
  p.jitter = EffectRetryJitter::Full;
  p.max_attempts = 3;
  p.policy_digest = p.compute_digest();
  return p;
}

TEST(ResolvedRetryPolicy, CompatibilityDefaultDocumentAndDigestAreStable) {
  const auto p = ResolvedEffectRetryPolicy::compatibility_default();
  EXPECT_EQ(p.canonical_json(), kDefaultDocument);
  EXPECT_EQ(p.canonical_json().size(), 259u);
  EXPECT_EQ(p.policy_digest, core::digest::sha256_digest(kDefaultDocument));
  EXPECT_EQ(p.to_json(),
            R"({"policy_id":"tesmar.compat.effect_retry_policy.legacy_exponential","policy_digest":")" +
                p.policy_digest +
                R"(","backoff":"exponential","initial_delay_ms":1000,"jitter":"none","on_exhausted":"failed"})");
  EXPECT_EQ(ResolvedEffectRetryPolicy(), p);
}

TEST(ResolvedRetryPolicy, KnownPolicyDigest) {
  const auto p = fast();
  EXPECT_EQ(
      p.canonical_json(),
      R"({"backoff":"exponential","initial_delay_ms":1000,"jitter":"full","max_attempts":3,"max_delay_ms":8000,)"
      R"("max_elapsed_ms":null,"on_exhausted":"failed","policy_id":"fast","schema":"tesmar.effect_retry_policy.v1"})");
  EXPECT_EQ(p.policy_digest, "sha256:d7b5a64364d34ad27dfbb93f0d9964843930888e67e588d87a9912b5c6ef663e");
}

TEST(ResolvedRetryPolicy, DigestTracksEveryField) {
  auto a = fast();
  auto b = a;
  b.policy_id = "fast2";
  auto c = a;
  c.max_attempts.reset();
  auto d = a;
  d.max_elapsed_ms = 5;
  EXPECT_NE(a.compute_digest(), b.compute_digest());
  EXPECT_NE(a.compute_digest(), c.compute_digest());
  EXPECT_NE(a.compute_digest(), d.compute_digest());
}

TEST(ResolvedRetryPolicy, CanonicalDocumentReadsBack) {
  for (const auto& p : {ResolvedEffectRetryPolicy::compatibility_default(), fast()}) {
    auto doc = CanonicalValue::from_json(p.canonical_json());
    ASSERT_TRUE(doc);
    auto back = retry_policy_from_canonical_document(*doc);
    ASSERT_TRUE(back) << message(back.error());
    EXPECT_EQ(*back, p);
  }
}

TEST(ResolvedRetryPolicy, JsonFormReadsBack) {
  auto p = fast();
  p.max_elapsed_ms = 60000;
  p.on_exhausted = EffectRetryOnExhausted::ManualReconcile;
  auto v = core::json::parse(p.to_json());
  ASSERT_TRUE(v);
  auto back = ResolvedEffectRetryPolicy::from_json_value(*v);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, p);

  auto tagged =
      core::json::parse(R"({"policy_id":"x","policy_digest":"d","backoff":{"fixed":null},"initial_delay_ms":5,)"
                        R"("jitter":"none","on_exhausted":"failed","extra":1})");
  ASSERT_TRUE(tagged);
  auto t = ResolvedEffectRetryPolicy::from_json_value(*tagged);
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->backoff, EffectRetryBackoff::Fixed);
  EXPECT_EQ(t->policy_digest, "d");

  auto missing = core::json::parse(
      R"({"policy_id":"x","policy_digest":"d","backoff":"fixed","initial_delay_ms":5,"jitter":"none"})");
  ASSERT_TRUE(missing);
  auto m = ResolvedEffectRetryPolicy::from_json_value(*missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, "missing field `on_exhausted`");
}

struct DocCase {
  std::string_view change_key;
  std::string_view change_json;  // empty: remove the key
  std::string_view want;
};

TEST(ResolvedRetryPolicy, StrictReaderRefusesBadDocuments) {
  const DocCase cases[] = {
      {"schema", R"("tesmar.effect_retry_policy.v2")",
       "resolved_retry_policy: resolved policy schema must be 'tesmar.effect_retry_policy.v1'"},
      {"schema", "", "resolved_retry_policy: resolved policy schema must be 'tesmar.effect_retry_policy.v1'"},
      {"policy_id", "7", "resolved_retry_policy: resolved policy field 'policy_id' must be a string"},
      {"backoff", R"("Exponential")", "resolved_retry_policy: resolved policy backoff 'Exponential' is unsupported"},
      {"backoff", "", "resolved_retry_policy: resolved policy field 'backoff' must be a string"},
      {"initial_delay_ms", "1000.0",
       "resolved_retry_policy: resolved policy field 'initial_delay_ms' must be an integer"},
      {"initial_delay_ms", "-1", "resolved_retry_policy: resolved policy field 'initial_delay_ms' must be >= 0"},
      {"max_delay_ms", "", "resolved_retry_policy: resolved policy field 'max_delay_ms' must be null or an integer"},
      {"max_delay_ms", R"("5")",
       "resolved_retry_policy: resolved policy field 'max_delay_ms' must be null or an integer"},
      {"jitter", R"("half")", "resolved_retry_policy: resolved policy jitter 'half' is unsupported"},
      {"max_attempts", "4294967296", "resolved_retry_policy: resolved policy max_attempts does not fit in u32"},
      {"max_attempts", "-3", "resolved_retry_policy: resolved policy field 'max_attempts' must be >= 0"},
      {"max_elapsed_ms", "true",
       "resolved_retry_policy: resolved policy field 'max_elapsed_ms' must be null or an integer"},
      {"on_exhausted", R"("retry")", "resolved_retry_policy: resolved policy on_exhausted 'retry' is unsupported"},
  };
  for (const auto& c : cases) {
    auto doc = CanonicalValue::from_json(kDefaultDocument);
    ASSERT_TRUE(doc);
    auto& o = doc->as_object();
    if (c.change_json.empty()) {
      o.erase(std::string(c.change_key));
    } else {
      auto v = CanonicalValue::from_json(c.change_json);
      ASSERT_TRUE(v);
      o.insert_or_assign(std::string(c.change_key), *v);
    }
    auto r = retry_policy_from_canonical_document(*doc);
    ASSERT_FALSE(r) << c.change_key << "=" << c.change_json;
    EXPECT_EQ(message(r.error()), c.want) << c.change_key << "=" << c.change_json;
  }
  auto not_object = retry_policy_from_canonical_document(CanonicalValue("x"));
  ASSERT_FALSE(not_object);
  EXPECT_EQ(message(not_object.error()), "resolved_retry_policy: resolved policy document must be an object");
}

TEST(ResolvedRetryPolicy, StrictReaderAppliesNoBounds) {
  auto doc = CanonicalValue::from_json(kDefaultDocument);
  ASSERT_TRUE(doc);
  doc->as_object().insert_or_assign("initial_delay_ms", CanonicalValue(0));
  doc->as_object().insert_or_assign("max_attempts", CanonicalValue(4294967295LL));
  doc->as_object().insert_or_assign("ignored", CanonicalValue("x"));
  auto r = retry_policy_from_canonical_document(*doc);
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->initial_delay_ms, 0u);
  EXPECT_EQ(r->max_attempts, 4294967295u);
  EXPECT_EQ(r->policy_digest, r->compute_digest());
}

struct IdCase {
  std::string id;
  EffectRetryPolicyConfig config;
  std::string_view want;  // empty: valid
};

TEST(RetryPolicyConfig, ValidationReportsFirstFailure) {
  const auto attempts = [](std::uint32_t n) {
    EffectRetryPolicyConfig c;
    c.max_attempts = n;
    return c;
  };
  EffectRetryPolicyConfig only_initial;
  only_initial.initial_delay_ms = 10;
  EffectRetryPolicyConfig both_zero;
  both_zero.max_attempts = 0;
  both_zero.max_elapsed_ms = 0;
  EffectRetryPolicyConfig low_cap = attempts(3);
  low_cap.max_delay_ms = 500;
  EffectRetryPolicyConfig equal_cap = attempts(3);
  equal_cap.max_delay_ms = 1000;
  EffectRetryPolicyConfig big_initial = attempts(3);
  big_initial.initial_delay_ms = 86400001;
  EffectRetryPolicyConfig max_initial = attempts(3);
  max_initial.initial_delay_ms = 86400000;
  EffectRetryPolicyConfig zero_initial = attempts(3);
  zero_initial.initial_delay_ms = 0;
  EffectRetryPolicyConfig elapsed;
  elapsed.max_elapsed_ms = 2592000001;
  EffectRetryPolicyConfig elapsed_ok;
  elapsed_ok.max_elapsed_ms = 2592000000;
  const IdCase cases[] = {
      {"", attempts(1), "[retry_policies]: retry policy ids must not be blank"},
      {" fast", attempts(1), "[retry_policies]. fast: retry policy ids must not have surrounding whitespace"},
      {"tesmar.compat.effect_retry_policy.legacy_exponential", attempts(1),
       "[retry_policies].tesmar.compat.effect_retry_policy.legacy_exponential: the implicit compatibility retry policy "
       "id is reserved"},
      {"fast retry", attempts(1),
       "[retry_policies].fast retry: retry policy ids may contain only ASCII letters, digits, '_', '-', and '.'"},
      {"Fast-1.v2_b", attempts(1), ""},
      {"a", only_initial, "[retry_policies.a]: explicit retry policies must set max_attempts or max_elapsed_ms"},
      {"a", both_zero, "[retry_policies.a].max_attempts: must be between 1 and 100 inclusive"},
      {"a", attempts(101), "[retry_policies.a].max_attempts: must be between 1 and 100 inclusive"},
      {"a", attempts(100), ""},
      {"a", low_cap, "[retry_policies.a].max_delay_ms: must be greater than or equal to initial_delay_ms"},
      {"a", equal_cap, ""},
      {"a", big_initial, "[retry_policies.a].initial_delay_ms: must be between 1 and 86400000 inclusive"},
      {"a", zero_initial, "[retry_policies.a].initial_delay_ms: must be between 1 and 86400000 inclusive"},
      {"a", max_initial, ""},
      {"a", elapsed, "[retry_policies.a].max_elapsed_ms: must be between 1 and 2592000000 inclusive"},
      {"a", elapsed_ok, ""},
  };
  for (const auto& c : cases) {
    EffectRetryPolicies table{{c.id, c.config}};
    auto r = validate_retry_policy_configs(table);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.id << ": " << message(r.error());
    } else {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(message(r.error()), c.want);
    }
  }
  EffectRetryPolicies two{{"b", attempts(0)}, {"a", attempts(200)}};
  EXPECT_EQ(message(validate_retry_policy_configs(two).error()),
            "[retry_policies.a].max_attempts: must be between 1 and 100 inclusive");
}

TEST(RetryPolicyConfig, ResolutionFillsDefaults) {
  EffectRetryPolicyConfig three;
  three.max_attempts = 3;
  EffectRetryPolicyConfig bad;
  bad.max_attempts = 500;
  const EffectRetryPolicies table{{"fast", three}, {"bad", bad}};
  const std::string owner = R"([capabilities.intents."intent.x"])";

  auto p = resolve_retry_policy(table, std::string("  fast  "), owner);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->policy_id, "fast");
  EXPECT_EQ(p->backoff, EffectRetryBackoff::Exponential);
  EXPECT_EQ(p->initial_delay_ms, 1000u);
  EXPECT_EQ(p->jitter, EffectRetryJitter::None);
  EXPECT_EQ(p->on_exhausted, EffectRetryOnExhausted::Failed);
  EXPECT_EQ(p->max_attempts, 3u);
  EXPECT_FALSE(p->max_delay_ms);
  EXPECT_FALSE(p->max_elapsed_ms);
  EXPECT_EQ(p->policy_digest, p->compute_digest());

  auto none = resolve_retry_policy(table, std::nullopt, owner);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ResolvedEffectRetryPolicy::compatibility_default());

  struct Case {
    std::optional<std::string> name;
    std::string_view want;
  };
  const Case failures[] = {
      {"Fast", R"([capabilities.intents."intent.x"].retry_policy references unknown retry policy 'Fast')"},
      {" ", R"([capabilities.intents."intent.x"].retry_policy: must not be blank)"},
      {"", R"([capabilities.intents."intent.x"].retry_policy: must not be blank)"},
      {"bad", "[retry_policies.bad].max_attempts: must be between 1 and 100 inclusive"},
  };
  for (const auto& c : failures) {
    auto r = resolve_retry_policy(table, c.name, owner);
    ASSERT_FALSE(r) << *c.name;
    EXPECT_EQ(message(r.error()), c.want);
  }
}

}  // namespace
}  // namespace tesmar::shell::capabilities
