#include "studio/hosted/publish_summary.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::studio::hosted {
namespace {

namespace json = core::json;

const char* const kKeys[] = {"provider",
                             "subject_id",
                             "organization_id",
                             "project_id",
                             "app_id",
                             "environment_id",
                             "lineage_id",
                             "worldview_head",
                             "management_plane_url",
                             "runtime_cell_url",
                             "endpoint",
                             "session_token_digest",
                             "expires_at",
                             "package_digest",
                             "evaluator_digest",
                             "runtime_role",
                             "evaluator_component_digest",
                             "evaluator_wit_digest",
                             "component_abi_version",
                             "runtime_profile_digest",
                             "verification_bundle",
                             "activation_epoch",
                             "token_id",
                             "token_digest",
                             "token_scopes",
                             "export_artifact",
                             "hosted_export_digest",
                             "observed_class",
                             "endpoint_smoke_passed",
                             "observation_accepted",
                             "export_available",
                             "local_replay_verified",
                             "last_action"};

json::Value value_for(std::string_view key) {
  if (key == "worldview_head") return json::Value(4);
  if (key == "activation_epoch") return json::Value(2);
  if (key == "token_scopes") return json::Value(json::Array{json::Value("runtime:append")});
  if (key.ends_with("passed") || key.ends_with("accepted") || key.ends_with("available") || key.ends_with("verified"))
    return json::Value(true);
  return json::Value(std::string(key) + "-text");
}

json::Value summary_object() {
  json::Object o;
  for (auto k : kKeys) o.emplace(k, value_for(k));
  o.emplace("source_app_identity", json::Value("ignored"));
  o.emplace("later_key", json::Value(json::Object{{"x", json::Value(nullptr)}}));
  return json::Value(std::move(o));
}

std::string read_error(const json::Value& v) {
  auto r = publish_summary_from_json(v);
  return r ? "ok" : r.error().text;
}

json::Value with(std::string_view key, json::Value v) {
  auto o = summary_object();
  o.as_object().insert_or_assign(std::string(key), std::move(v));
  return o;
}

json::Value without(std::initializer_list<std::string_view> keys) {
  auto o = summary_object();
  for (auto k : keys) o.as_object().erase(std::string(k));
  return o;
}

TEST(PublishSummary, ReadsAllKeysAndRefusesTheRest) {
  auto s = publish_summary_from_json(summary_object());
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->worldview_head, 4u);
  EXPECT_EQ(s->last_action, "last_action-text");
  EXPECT_TRUE(s->local_replay_verified);

  struct Case {
    json::Value input;
    std::string_view want;
  };
  const Case cases[] = {
      {without({"last_action"}), "missing field `last_action`"},
      {without({"provider", "subject_id"}), "missing field `provider`"},
      {with("worldview_head", json::Value("4")), "invalid type: string \"4\", expected u64"},
      {with("worldview_head", json::Value(-1)), "invalid value: integer `-1`, expected u64"},
      {with("worldview_head", json::Value(1.5)), "invalid type: floating point `1.5`, expected u64"},
      {with("worldview_head", json::Value(0)), "ok"},
      {with("token_scopes", json::Value(json::Array{})), "ok"},
      {with("token_scopes", json::Value("x")), "invalid type: string \"x\", expected a sequence"},
      {with("export_available", json::Value(1)), "invalid type: integer `1`, expected a boolean"},
      {with("export_available", json::Value("true")), "invalid type: string \"true\", expected a boolean"},
      {with("endpoint", json::Value(nullptr)), "invalid type: null, expected a string"},
      {json::Value("text"), "invalid type: string \"text\", expected struct HostedCloudPublishSummary"},
      {json::Value(json::Array{json::Value("p")}),
       "invalid length 1, expected struct HostedCloudPublishSummary with 33 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.want) << json::write_compact(c.input);
}

TEST(PublishSummary, ArrayFormInDeclarationOrder) {
  json::Array items;
  for (auto k : kKeys) items.push_back(value_for(k));
  auto s = publish_summary_from_json(json::Value(items));
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(*s, *publish_summary_from_json(summary_object()));
  items.push_back(json::Value(1));
  EXPECT_FALSE(publish_summary_from_json(json::Value(items)));
}

}  // namespace
}  // namespace tesmar::studio::hosted
