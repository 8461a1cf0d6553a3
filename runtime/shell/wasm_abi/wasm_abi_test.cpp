// The evaluator module's request and output documents: their JSON forms and both checks.
#include "shell/wasm_abi/wasm_abi.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace tesmar::shell::wasm_abi;
using E = WasmAbiError;

EvaluatorWasmRunRequest valid_request() {
  EvaluatorWasmRunRequest r;
  r.scope = {"tenant", "project", "app", "env", "lineage", "sha256:e", "sha256:p", 3};
  r.package = {"sha256:p", "sha256:e", std::string(kEvaluatorWasmAbiVersion), "package://sha256:p", {}};
  r.activation_epoch = 3;
  r.projection_request = {5, true, true, true, true};
  r.resource_limits = {100, 200, 4, 1000};
  return r;
}

EvaluatorWasmRunOutput valid_output(const EvaluatorWasmRunRequest& r) {
  EvaluatorWasmRunOutput o;
  o.scope = r.scope;
  o.observation_head = 5;
  o.checkpoint = {"sha256:c", 5, "canonical-json", "abcd"};
  o.resource_usage = {10, 200, 1000, true};
  return o;
}

template <class Kind>
bool is(const std::expected<void, WasmAbiError>& result) {
  return !result && std::holds_alternative<Kind>(result.error().value);
}

TEST(EvaluatorRequest, WritesEveryKeyAndThePayloadAsAString) {
  auto r = valid_request();
  EXPECT_NE(r.to_json().find(R"("checkpoint":null,"raw_observation_delta":[],)"), std::string::npos);
  r.raw_observation_delta.push_back({"lineage", 7, {"k", R"({"a":"b"})", "ref-1", "2026-01-01T00:00:00Z", "src"}});
  const std::string text = r.to_json();
  EXPECT_NE(
      text.find(R"({"lineage_id":"lineage","observation_id":7,"observation":{"kind":"k","payload":"{\"a\":\"b\"}",)"
                R"("ref":"ref-1","observed_at":"2026-01-01T00:00:00Z","timestamp":"2026-01-01T00:00:00Z",)"
                R"("source":"src"}})"),
      std::string::npos)
      << text;
  auto back = EvaluatorWasmRunRequest::from_json(text);
  ASSERT_TRUE(back) << tesmar::core::json::message(back.error());
  EXPECT_EQ(*back, r);
}

TEST(EvaluatorRequest, ValidationStopsAtTheFirstFailingCheck) {
  struct Case {
    const char* name;
    std::function<void(EvaluatorWasmRunRequest&)> change;
    std::function<bool(const std::expected<void, WasmAbiError>&)> want;
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, [](const auto& r) { return r.has_value(); }},
      {"abi", [](auto& r) { r.abi_version = "v0"; }, is<E::UnsupportedAbiVersion>},
      {"blank tenant", [](auto& r) { r.scope.tenant_id = " "; }, is<E::InvalidScope>},
      {"all limits zero", [](auto& r) { r.resource_limits = {}; },
       [](const auto& r) {
         return is<E::ZeroResourceLimit>(r) && std::get<E::ZeroResourceLimit>(r.error().value).field == "max_fuel";
       }},
      {"output limit zero", [](auto& r) { r.resource_limits.max_output_bytes = 0; },
       [](const auto& r) {
         return is<E::ZeroResourceLimit>(r) &&
                std::get<E::ZeroResourceLimit>(r.error().value).field == "max_output_bytes";
       }},
      {"both digests differ",
       [](auto& r) {
         r.package.package_digest = "sha256:x";
         r.package.evaluator_digest = "sha256:y";
       },
       is<E::ScopePackageDigestMismatch>},
      {"evaluator digest", [](auto& r) { r.package.evaluator_digest = "sha256:y"; },
       is<E::ScopeEvaluatorDigestMismatch>},
      {"epoch", [](auto& r) { r.activation_epoch = 4; }, is<E::ActivationEpochMismatch>},
      {"blank uri", [](auto& r) { r.package.package_uri = ""; }, is<E::BlankField>},
      {"blank file path",
       [](auto& r) {
         r.package.package_files.push_back({"   ", "x"});
       },
       is<E::BlankField>},
      {"empty file content",
       [](auto& r) {
         r.package.package_files.push_back({"a.dh", ""});
       },
       [](const auto& r) { return r.has_value(); }},
      {"checkpoint at limit",
       [](auto& r) {
         r.checkpoint = EvaluatorCheckpointInput{"sha256:c", 1, "f", "abcd"};
       },
       [](const auto& r) { return r.has_value(); }},
      {"checkpoint over limit",
       [](auto& r) {
         r.checkpoint = EvaluatorCheckpointInput{"sha256:c", 1, "f", "abcde"};
       },
       is<E::CheckpointTooLarge>},
      {"checkpoint format",
       [](auto& r) {
         r.checkpoint = EvaluatorCheckpointInput{"sha256:c", 1, "", ""};
       },
       is<E::BlankField>},
  };
  for (const auto& c : cases) {
    auto r = valid_request();
    c.change(r);
    EXPECT_TRUE(c.want(r.validate())) << c.name;
  }
}

TEST(EvaluatorOutput, ValidationBindsHeadsAndBudgets) {
  const auto request = valid_request();
  struct Case {
    const char* name;
    std::function<void(EvaluatorWasmRunOutput&)> change;
    std::function<bool(const std::expected<void, WasmAbiError>&)> want;
  };
  auto record = [](std::uint64_t head) {
    return RuntimeProjectionRecord{"fact:x", tesmar::shell::runtime_api::RuntimeProjectionRecordKind::Fact, "sha256:e",
                                   head, tesmar::core::json::Value(tesmar::core::json::Object{})};
  };
  const Case cases[] = {
      {"valid", [](auto&) {}, [](const auto& r) { return r.has_value(); }},
      {"scope", [](auto& o) { o.scope.app_id = "other"; }, is<E::ScopeMismatch>},
      {"head beyond", [](auto& o) { o.observation_head = 6; }, is<E::ObservationHeadBeyondTarget>},
      {"output bytes", [](auto& o) { o.resource_usage.output_bytes = 1001; }, is<E::OutputBytesExceeded>},
      {"peak memory", [](auto& o) { o.resource_usage.peak_memory_bytes = 201; }, is<E::PeakMemoryExceeded>},
      {"projection at head", [&](auto& o) { o.projections.push_back(record(5)); },
       [](const auto& r) { return r.has_value(); }},
      {"projection beyond", [&](auto& o) { o.projections.push_back(record(6)); }, is<E::ProjectionHeadBeyondOutput>},
      {"blank mapper digest",
       [](auto& o) {
         o.canonical_mapper_exports.push_back({1, "k", " ", 0});
       },
       is<E::BlankField>},
  };
  for (const auto& c : cases) {
    auto o = valid_output(request);
    c.change(o);
    EXPECT_TRUE(c.want(o.validate_for(request))) << c.name;
  }
}

TEST(EvaluatorOutput, DecodesStrictlyButIgnoresUnknownKeys) {
  const auto request = valid_request();
  auto output = valid_output(request);
  output.diagnostics.push_back({"c", "m", std::nullopt});
  output.diagnostics.push_back({"c", "m", 4});
  const std::string text = output.to_json();
  auto back = EvaluatorWasmRunOutput::from_json(text);
  ASSERT_TRUE(back) << tesmar::core::json::message(back.error());
  EXPECT_EQ(*back, output);

  std::string extra = text;
  extra.insert(1, R"("extra":1,)");
  EXPECT_TRUE(EvaluatorWasmRunOutput::from_json(extra));

  std::string missing_id = text;
  const std::string null_id = R"("observation_id":null)";
  missing_id.replace(missing_id.find(null_id) - 1, null_id.size() + 1, "");
  auto decoded = EvaluatorWasmRunOutput::from_json(missing_id);
  ASSERT_TRUE(decoded) << missing_id;
  EXPECT_EQ(decoded->diagnostics[0].observation_id, std::nullopt);

  std::string no_diagnostics = text;
  const auto at = no_diagnostics.find(R"("diagnostics":)");
  no_diagnostics.replace(at, no_diagnostics.find(R"("checkpoint":)") - at, "");
  auto refused = EvaluatorWasmRunOutput::from_json(no_diagnostics);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("diagnostics"), std::string::npos) << refused.error().text;
}

}  // namespace
