#include "shell/capabilities/capability.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::shell::capabilities {
namespace {

using C = TesmarEffectCapability;

TesmarIntentCapabilityBinding binding(C capability, std::optional<std::string> resource = std::nullopt,
                                      std::optional<std::string> result_kind = std::nullopt,
                                      std::vector<std::string> keys = {}) {
  TesmarIntentCapabilityBinding b;
  b.capability = capability;
  b.resource = std::move(resource);
  b.result_kind = std::move(result_kind);
  b.identity_keys = std::move(keys);
  return b;
}

struct BindingCase {
  std::string_view label;
  TesmarIntentCapabilityBinding binding;
  std::string_view want;  // empty: accepted
};

TEST(IntentBinding, RequirementChecksInOrder) {
  TesmarCapabilityConfig config;
  config.http_clients = {"pricing"};
  config.models = {"m"};
  config.blob_store = true;
  const std::string ctx = R"([capabilities.intents."intent.x"])";
  const BindingCase cases[] = {
      {"duplicate key after trimming", binding(C::LogDev, std::nullopt, std::nullopt, {"order_id", " order_id "}),
       R"([capabilities.intents."intent.x"].identity_keys declares 'order_id' more than once)"},
      {"blank key before blank resource", binding(C::HttpFetch, std::string(" "), std::nullopt, {"  "}),
       R"([capabilities.intents."intent.x"].identity_keys entries must not be blank)"},
      {"blank resource", binding(C::LogDev, std::string(" ")),
       R"([capabilities.intents."intent.x"]: resource must not be blank)"},
      {"blank result kind", binding(C::LlmComplete, std::string("m"), std::string("")),
       R"([capabilities.intents."intent.x"]: result_kind must not be blank)"},
      {"http with result kind and no resource", binding(C::HttpFetch, std::nullopt, std::string("k")),
       R"([capabilities.intents."intent.x"]: capability 'http.fetch' does not accept result_kind)"},
      {"http without resource", binding(C::HttpFetch),
       R"([capabilities.intents."intent.x"]: capability 'http.fetch' requires resource = "<http client>")"},
      {"llm without either", binding(C::LlmComplete),
       R"([capabilities.intents."intent.x"]: capability 'llm.complete' requires resource = "<model>")"},
      {"llm without result kind", binding(C::LlmComplete, std::string("m")),
       R"([capabilities.intents."intent.x"]: capability 'llm.complete' requires result_kind = "<observation kind>")"},
      {"log with both", binding(C::LogDev, std::string("r"), std::string("k")),
       R"([capabilities.intents."intent.x"]: capability 'log.dev' does not accept result_kind)"},
      {"blob.get with resource", binding(C::BlobGet, std::string("r")),
       R"([capabilities.intents."intent.x"]: capability 'blob.get' does not accept a resource)"},
      {"timer with resource", binding(C::TimerSchedule, std::string("r")),
       R"([capabilities.intents."intent.x"]: capability 'timer.schedule' does not accept a resource)"},
      {"http trimmed resource", binding(C::HttpFetch, std::string(" pricing ")), ""},
      {"llm", binding(C::LlmComplete, std::string("m"), std::string("r.k")), ""},
      {"blob.put", binding(C::BlobPut), ""},
  };
  for (const auto& c : cases) {
    auto r = requirement(c.binding, ctx);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.label << ": " << message(r.error());
      EXPECT_TRUE(r->is_satisfied_by(config)) << c.label;
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(message(r.error()), c.want) << c.label;
    }
  }
}

TEST(IntentBinding, UnmetRequirementsNameWhatIsMissing) {
  TesmarCapabilityConfig config;
  config.http_clients = {"Pricing"};
  // A requirement refers into its entry, which must outlive it.
  const auto http_entry = binding(C::HttpFetch, std::string(" pricing "));
  auto http = requirement(http_entry, "p");
  ASSERT_TRUE(http);
  EXPECT_FALSE(http->is_satisfied_by(config));
  EXPECT_EQ(message(http->into_error("intent.fetch_quote")),
            "intent relation 'intent.fetch_quote' requires 'pricing' in [capabilities].http_clients");
  const auto timer_entry = binding(C::TimerSchedule);
  auto timer = requirement(timer_entry, "p");
  ASSERT_TRUE(timer);
  EXPECT_FALSE(timer->is_satisfied_by(config));
  EXPECT_EQ(message(timer->into_error("intent.timer.schedule")),
            "intent relation 'intent.timer.schedule' requires [capabilities].timers = true");
  config.timers = true;
  EXPECT_TRUE(timer->is_satisfied_by(config));
}

struct ConfigCase {
  std::string_view label;
  TesmarCapabilityConfig config;
  TesmarResourceConfig resources;
  std::string_view want;
};

TEST(CapabilityConfig, ValidateReportsFirstFailure) {
  const auto config = [](std::vector<std::string> http, std::vector<std::string> models = {}) {
    TesmarCapabilityConfig c;
    c.http_clients = std::move(http);
    c.models = std::move(models);
    return c;
  };
  const auto http = [](std::vector<std::pair<std::string, std::optional<std::string>>> entries) {
    TesmarResourceConfig r;
    for (auto& [name, ref] : entries) {
      TesmarHttpResourceConfig h;
      h.credential_ref = ref;
      r.http.emplace(name, h);
    }
    return r;
  };
  auto model_ref = http({{"pricing", std::nullopt}});
  TesmarModelResourceConfig m;
  m.credential_ref = "sk-live";
  model_ref.model.emplace("m", m);
  auto intents = [](std::string relation, TesmarIntentCapabilityBinding b) {
    TesmarCapabilityConfig c;
    c.intents.emplace(std::move(relation), std::move(b));
    return c;
  };
  auto two_bad = intents("intent.b", binding(C::LogDev));
  two_bad.intents.emplace("intent.a", binding(C::TimerSchedule));
  const ConfigCase cases[] = {
      {"nothing", {}, {}, ""},
      {"duplicate before blank",
       config({"a", "a", " "}),
       {},
       "[capabilities].http_clients declares 'a' more than once"},
      {"blank", config({"a", " "}), {}, "[capabilities].http_clients entries must not be blank"},
      {"blank model", config({}, {"\t"}), {}, "[capabilities].models entries must not be blank"},
      {"case and blanks are not duplicates", config({"a", "A", "a "}), {}, ""},
      {"undeclared http", config({"pricing "}), http({{"pricing", std::nullopt}}),
       "[resources.http.pricing] is configured but 'pricing' is not declared in [capabilities].http_clients"},
      {"first undeclared by name", config({}), http({{"zeta", std::nullopt}, {"alpha", std::nullopt}}),
       "[resources.http.alpha] is configured but 'alpha' is not declared in [capabilities].http_clients"},
      {"model credential before http listing", config({}), model_ref,
       "[resources.model.m].credential_ref must be a credential reference name, not a literal secret"},
      {"blank credential", config({"h"}), http({{"h", std::string("  ")}}),
       "[resources.http.h].credential_ref must not be blank"},
      {"literal credential", config({"h"}), http({{"h", std::string("abc=def")}}),
       "[resources.http.h].credential_ref must be a credential reference name, not a literal secret"},
      {"unused listing passes", config({"unused"}), {}, ""},
      {"empty intent name",
       intents("", binding(C::LogDev)),
       {},
       R"([capabilities.intents.""]: intent name must not be blank)"},
      {"leading blank",
       intents(" intent.x", binding(C::LogDev)),
       {},
       R"([capabilities.intents." intent.x"]: intent bindings must target an 'intent.' relation)"},
      {"first failing binding", two_bad, {}, "intent relation 'intent.a' requires [capabilities].timers = true"},
  };
  for (const auto& c : cases) {
    auto r = validate(c.config, c.resources);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.label << ": " << message(r.error());
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(message(r.error()), c.want) << c.label;
    }
  }
}

TEST(CapabilityConfig, RetryPoliciesResolveAfterTheBindings) {
  TesmarCapabilityConfig config;
  config.dev_log = true;
  auto b = binding(C::LogDev);
  b.retry_policy = "nope";
  config.intents.emplace("intent.log.dev", b);
  EXPECT_TRUE(validate(config, {}));
  auto r = validate_with_retry_policies(config, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CapabilityConfigError::Kind::RetryPolicy);
  EXPECT_EQ(message(r.error()),
            R"([capabilities.intents."intent.log.dev"].retry_policy references unknown retry policy 'nope')");
}

struct ResolveCase {
  std::string_view relation;
  std::string_view want;  // the binding's JSON without its policy, or the error text
};

TEST(BindingResolution, EntriesAndNamespaces) {
  TesmarCapabilityConfig config;
  config.http_clients = {"pricing"};
  config.models = {"gpt"};
  config.blob_store = true;
  config.timers = true;
  auto llm = binding(C::LlmComplete, std::string(" gpt "), std::string(" reply.k "), {" a ", "b"});
  llm.review_routing = true;
  config.intents.emplace("intent.ask", llm);
  config.intents.emplace("intent.log.dev", binding(C::TimerSchedule));
  const ResolveCase cases[] = {
      {"intent.http.fetch.pricing", R"({"capability":"http.fetch","resource":"pricing"})"},
      {"intent.http.fetch.other",
       "intent relation 'intent.http.fetch.other' requires 'other' in [capabilities].http_clients"},
      {"intent.http.fetch",
       "intent relation 'intent.http.fetch' must declare a capability binding in [capabilities].intents or use a "
       "concrete V1 capability intent namespace"},
      {"intent.http.fetch.",
       "intent relation 'intent.http.fetch.' must declare a capability binding in [capabilities].intents or use "
       "a concrete V1 capability intent namespace"},
      {"intent.llm.complete",
       "intent relation 'intent.llm.complete' must declare a capability binding in [capabilities].intents or "
       "use a concrete V1 capability intent namespace"},
      {"intent.blob.put.archive", R"({"capability":"blob.put"})"},
      {"intent.blob.get", R"({"capability":"blob.get"})"},
      {"intent.blob.putter",
       "intent relation 'intent.blob.putter' must declare a capability binding in [capabilities].intents or use "
       "a concrete V1 capability intent namespace"},
      {"intent.timer.schedule.soon", R"({"capability":"timer.schedule"})"},
      {"intent.log.dev", R"({"capability":"timer.schedule"})"},
      {"intent.log.dev.x", "intent relation 'intent.log.dev.x' requires [capabilities].dev_log = true"},
      {"intent.ask",
       R"({"capability":"llm.complete","resource":"gpt","result_kind":"reply.k","identity_keys":["a","b"],"review_routing":true})"},
  };
  for (const auto& c : cases) {
    auto r = resolve_intent_capability_binding_with_retry_policies(config, {}, c.relation);
    if (c.want.starts_with("{")) {
      ASSERT_TRUE(r) << c.relation << ": " << message(r.error());
      EXPECT_EQ(r->retry_policy, ResolvedEffectRetryPolicy::compatibility_default());
      const std::string json = r->to_json();
      const std::string policy = R"(,"retry_policy":)" + r->retry_policy.to_json() + "}";
      ASSERT_TRUE(json.ends_with(policy)) << json;
      EXPECT_EQ(json.substr(0, json.size() - policy.size()) + "}", c.want) << c.relation;
    } else {
      ASSERT_FALSE(r) << c.relation;
      EXPECT_EQ(message(r.error()), c.want) << c.relation;
    }
  }
}

TEST(BindingResolution, EntryPolicyResolves) {
  TesmarCapabilityConfig config;
  config.dev_log = true;
  auto b = binding(C::LogDev);
  b.retry_policy = " fast ";
  config.intents.emplace("intent.note", b);
  EffectRetryPolicyConfig fast;
  fast.max_attempts = 3;
  auto r = resolve_intent_capability_binding_with_retry_policies(config, {{"fast", fast}}, "intent.note");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_EQ(r->retry_policy.policy_id, "fast");
  auto missing = resolve_intent_capability_binding_with_retry_policies(config, {}, "intent.note");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()),
            R"([capabilities.intents."intent.note"].retry_policy references unknown retry policy 'fast')");
}

TEST(BindingResolution, JsonReadsBack) {
  ResolvedIntentCapabilityBinding b;
  b.capability = C::LlmComplete;
  b.resource = "gpt";
  b.result_kind = "r";
  b.identity_keys = {"a"};
  b.review_routing = true;
  auto v = core::json::parse(b.to_json());
  ASSERT_TRUE(v);
  EXPECT_EQ(ResolvedIntentCapabilityBinding::from_json_value(*v), b);
  EXPECT_EQ(b.to_json_value(), *v);

  auto bare = core::json::parse(R"({"capability":"timer.schedule","resource":null,"extra":[1]})");
  ASSERT_TRUE(bare);
  auto r = ResolvedIntentCapabilityBinding::from_json_value(*bare);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->capability, C::TimerSchedule);
  EXPECT_FALSE(r->resource);
  EXPECT_EQ(r->retry_policy, ResolvedEffectRetryPolicy::compatibility_default());

  struct Bad {
    std::string_view json;
    std::string_view want;
  };
  const Bad bad[] = {
      {R"({"resource":"x"})", "missing field `capability`"},
      {R"({"capability":"Timer.schedule"})",
       "unknown variant `Timer.schedule`, expected one of `http.fetch`, `llm.complete`, `blob.put`, `blob.get`, "
       "`timer.schedule`, `log.dev`"},
  };
  for (const auto& c : bad) {
    auto j = core::json::parse(c.json);
    ASSERT_TRUE(j);
    auto e = ResolvedIntentCapabilityBinding::from_json_value(*j);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, c.want);
  }
}

TEST(EffectCapability, NamesAreExact) {
  for (std::size_t i = 0; i < 6; ++i) {
    const auto c = static_cast<C>(i);
    EXPECT_EQ(parse_effect_capability(text(c)), c);
  }
  EXPECT_EQ(parse_effect_capability("timer.schedule"), C::TimerSchedule);
  for (std::string_view bad : {"Timer.schedule", " timer.schedule", "timer_schedule", "http.get"}) {
    EXPECT_FALSE(parse_effect_capability(bad)) << bad;
  }
}

std::vector<std::string> program(std::vector<std::string> heads) { return heads; }

TEST(GuestCapabilityCheck, RuleHeadsMustBeBindable) {
  TesmarCapabilityConfig config;
  config.dev_log = true;
  auto b = binding(C::LogDev);
  b.retry_policy = "undeclared";
  config.intents.emplace("intent.note", b);
  EXPECT_TRUE(validate_guest_capability_use(config, program({"review.request", "intent.note", "intent.log.dev"})));
  auto missing = validate_guest_capability_use(config, program({"intent.note", "intent.other", "intent.blob.put"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()),
            "intent relation 'intent.other' must declare a capability binding in [capabilities].intents or "
            "use a concrete V1 capability intent namespace");
  auto flag = validate_guest_capability_use(config, program({"intent.blob.put"}));
  ASSERT_FALSE(flag);
  EXPECT_EQ(message(flag.error()), "intent relation 'intent.blob.put' requires [capabilities].blob_store = true");
}

}  // namespace
}  // namespace tesmar::shell::capabilities
