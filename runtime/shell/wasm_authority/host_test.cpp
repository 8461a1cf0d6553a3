// The evaluator module under its host: the embedded module's identity, its output against the
// same derivation run in process, every limit of a run and the admission checks.
#include "shell/wasm_authority/host.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "evaluator-guest/embedded_module.hpp"
#include "shell/wasm_authority/canary.hpp"
#include "shell/wasm_authority/derivation.hpp"
#include "shell/wasm_authority/starter_packages_test_support.hpp"
#include "wasm/decode/decode.hpp"

namespace {

namespace wa = tesmar::shell::wasm_authority;
namespace abi = tesmar::shell::wasm_abi;
using E = wa::WasmAuthorityError;

std::span<const std::uint8_t> module_bytes() { return tesmar::evaluator_guest::embedded_evaluator_module(); }

#define REQUIRE_MODULE() \
  if (module_bytes().empty()) GTEST_SKIP() << "built without the wasm32 toolchain"

abi::EvaluatorWasmRunRequest canary_request() {
  abi::RuntimeScope scope{"tenant", "project", "app", "env", "lineage", "sha256:e", "sha256:p", 1};
  return wa::evaluator_request_for_observations(
      scope, {{"lineage", 1, {"canary.message.received", R"({"message_id":"m1","subject":"hi"})", "r1", "", "test"}}},
      1);
}

std::string runtime_text(const E& e) {
  const auto* r = std::get_if<E::Runtime>(&e.value);
  return r ? r->message : "not a runtime error: " + wa::message(e);
}

TEST(EvaluatorInterface, WitTextAndDigestAreTheContract) {
  EXPECT_EQ(wa::evaluator_wit_text().size(), 2397u);
  EXPECT_EQ(wa::evaluator_wit_digest(), "sha256:8299b466d82ab363461259c9a48d10fb6655ede1387c719dc1d138da53cae877");
  auto manifest = wa::embedded_evaluator_component_manifest();
  EXPECT_TRUE(manifest.validate());
  EXPECT_EQ(manifest.runtime_profile_digest, "sha256:tesmar-runtime-profile-v1");
  EXPECT_EQ(manifest.entrypoint, "tesmar_evaluator_entry");
}

TEST(EvaluatorModule, OutputEqualsTheInProcessDerivationForEveryStarter) {
  REQUIRE_MODULE();
  tesmar::test_support::TempDir tmp("tesmar-guest-starters");
  auto starters = wa::testing::starter_packages(TESMAR_PROGRAM, tmp.path());
  ASSERT_EQ(starters.size(), 6u);
  starters.push_back({"canary", canary_request()});
  wa::EvaluatorModuleRunner runner;
  std::size_t derived = 0;
  for (auto& s : starters) {
    auto native = wa::derive_evaluator_output(s.request);
    auto receipt = runner.run_with_role(wa::EvaluatorRunRole::Authoritative,
                                        wa::embedded_evaluator_component_manifest(), s.request, module_bytes());
    if (!native) {
      // A package the derivation refuses (rules calling script helpers, which packages do not
      // carry) is refused by the module with the same words.
      ASSERT_FALSE(receipt) << s.name;
      EXPECT_EQ(runtime_text(receipt.error()), runtime_text(native.error())) << s.name;
      continue;
    }
    ASSERT_TRUE(receipt) << s.name << ": " << wa::message(receipt.error());
    EXPECT_FALSE(receipt->generic_interpreter);
    EXPECT_EQ(receipt->output, *native) << s.name;
    ++derived;
  }
  EXPECT_GE(derived, 3u);
  EXPECT_EQ(runner.compilations(), 1u);
}

TEST(EvaluatorModule, RawOutputBytesEqualTheNativeText) {
  REQUIRE_MODULE();
  const auto request = canary_request();
  wa::EvaluatorModuleRunner runner;
  auto receipt =
      runner.admit_component(wa::embedded_evaluator_component_manifest(), module_bytes(), request.resource_limits);
  ASSERT_TRUE(receipt);
  // Re-admit to get at the compiled module: the cache keeps it under the receipt's key.
  auto compiled = tesmar::wasm::compile(module_bytes());
  ASSERT_TRUE(compiled);
  auto run = wa::run_guest_protocol({*receipt, *compiled}, request);
  ASSERT_TRUE(run) << wa::message(run.error());
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(run->bytes, wa::derive_evaluator_output(request)->to_json());
  EXPECT_GT(run->fuel_consumed, 0u);
}

TEST(EvaluatorModule, EmbeddedRunsShareOneCompilation) {
  REQUIRE_MODULE();
  auto first = wa::run_embedded_authoritative_evaluator(canary_request());
  ASSERT_TRUE(first) << wa::message(first.error());
  auto second = wa::run_embedded_authoritative_evaluator(canary_request());
  ASSERT_TRUE(second);
  EXPECT_EQ(wa::embedded_runner_compilations(), 1u);
  auto digests = wa::semantic_digest_set(first->output);
  ASSERT_TRUE(digests);
  EXPECT_EQ(*digests, *wa::semantic_digest_set(second->output));
}

TEST(EvaluatorModule, FuelIsSharedByEveryCallOfARun) {
  REQUIRE_MODULE();
  auto request = canary_request();
  wa::EvaluatorModuleRunner runner;
  request.resource_limits.max_fuel = 3;
  auto starved = runner.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                      request, module_bytes());
  ASSERT_FALSE(starved);
  EXPECT_TRUE(runtime_text(starved.error()).starts_with("allocate guest input: ")) << runtime_text(starved.error());
  EXPECT_NE(runtime_text(starved.error()).find("fuel"), std::string::npos);

  request.resource_limits.max_fuel = 200'000;
  auto short_run = runner.run_with_role(wa::EvaluatorRunRole::Authoritative,
                                        wa::embedded_evaluator_component_manifest(), request, module_bytes());
  ASSERT_FALSE(short_run);
  const std::string text = runtime_text(short_run.error());
  EXPECT_FALSE(text.starts_with("allocate")) << text;
  EXPECT_NE(text.find("fuel"), std::string::npos) << text;
}

TEST(EvaluatorModule, MemoryIsCappedWhileItRuns) {
  REQUIRE_MODULE();
  auto request = canary_request();
  wa::EvaluatorModuleRunner probe;
  auto receipt =
      probe.admit_component(wa::embedded_evaluator_component_manifest(), module_bytes(), request.resource_limits);
  ASSERT_TRUE(receipt);
  const std::uint64_t declared = receipt->memory_bytes;

  request.resource_limits.max_memory_bytes = declared - 1;
  wa::EvaluatorModuleRunner below;
  auto refused = below.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                     request, module_bytes());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<E::MemoryOverLimit>(refused.error().value));

  // Admitted at exactly the declared size, the module cannot grow its heap for the run.
  request.resource_limits.max_memory_bytes = declared;
  wa::EvaluatorModuleRunner exact;
  auto capped = exact.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                    request, module_bytes());
  ASSERT_FALSE(capped);
  EXPECT_TRUE(std::holds_alternative<E::Runtime>(capped.error().value)) << wa::message(capped.error());
}

TEST(EvaluatorModule, OutputBudgetBindsRequestAndOutput) {
  REQUIRE_MODULE();
  auto request = canary_request();
  // The limit is part of the request's own text: measure it with a limit of the same width.
  request.resource_limits.max_output_bytes = 1000;
  const std::size_t request_size = request.to_json().size();
  ASSERT_GE(request_size, 1001u);
  ASSERT_LT(request_size, 10000u);
  wa::EvaluatorModuleRunner runner;
  request.resource_limits.max_output_bytes = request_size - 1;
  auto too_long = runner.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                       request, module_bytes());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(runtime_text(too_long.error()), "serialized evaluator request exceeded configured output byte budget");

  request.resource_limits.max_output_bytes = request_size;
  ASSERT_GT(wa::derive_evaluator_output(request)->to_json().size(), request_size);
  auto output_over = runner.run_with_role(wa::EvaluatorRunRole::Authoritative,
                                          wa::embedded_evaluator_component_manifest(), request, module_bytes());
  ASSERT_FALSE(output_over);
  EXPECT_EQ(runtime_text(output_over.error()), "guest output exceeded configured output byte budget");
}

TEST(EvaluatorModule, MalformedRequestsAreRefused) {
  REQUIRE_MODULE();
  auto request = canary_request();
  request.activation_epoch = 7;
  wa::EvaluatorModuleRunner runner;
  auto host_side = runner.run_with_role(wa::EvaluatorRunRole::Authoritative,
                                        wa::embedded_evaluator_component_manifest(), request, module_bytes());
  ASSERT_FALSE(host_side);
  EXPECT_TRUE(std::holds_alternative<E::Abi>(host_side.error().value));

  // The module repeats the checks for a request that reaches it unchecked.
  auto receipt = runner.admit_component(wa::embedded_evaluator_component_manifest(), module_bytes(),
                                        canary_request().resource_limits);
  ASSERT_TRUE(receipt);
  auto compiled = tesmar::wasm::compile(module_bytes());
  ASSERT_TRUE(compiled);
  auto guest_side = wa::run_guest_memory_abi_entrypoint({*receipt, *compiled}, request);
  ASSERT_FALSE(guest_side);
  EXPECT_EQ(runtime_text(guest_side.error()), "activation epoch does not match scope");

  auto no_mapper = canary_request();
  no_mapper.package.package_files.pop_back();
  auto failed = runner.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                     no_mapper, module_bytes());
  ASSERT_FALSE(failed);
  EXPECT_EQ(runtime_text(failed.error()), "evaluation package contains no Rhai mapper files");
}

TEST(EvaluatorModule, AdmissionChecksDigestImportsAndEntryPoint) {
  REQUIRE_MODULE();
  const auto limits = canary_request().resource_limits;
  std::vector<std::uint8_t> changed(module_bytes().begin(), module_bytes().end());
  changed.back() ^= 1;
  wa::EvaluatorModuleRunner fresh;
  auto mismatch = fresh.admit_component(wa::embedded_evaluator_component_manifest(), changed, limits);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(std::holds_alternative<E::ComponentDigestMismatch>(mismatch.error().value));

  // A runner that holds the component already runs it without looking at the bytes again.
  wa::EvaluatorModuleRunner warm;
  ASSERT_TRUE(warm.admit_component(wa::embedded_evaluator_component_manifest(), module_bytes(), limits));
  EXPECT_TRUE(warm.run_with_role(wa::EvaluatorRunRole::Authoritative, wa::embedded_evaluator_component_manifest(),
                                 canary_request(), changed));

  auto manifest_for = [](const std::vector<std::uint8_t>& bytes) {
    auto m = wa::embedded_evaluator_component_manifest();
    m.component_digest = wa::stable_digest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return m;
  };
  const std::vector<std::uint8_t> header{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  auto module = [&](std::initializer_list<std::uint8_t> sections) {
    std::vector<std::uint8_t> m = header;
    m.insert(m.end(), sections);
    return m;
  };
  const auto with_import = module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00,  // type () -> ()
                                   0x02, 0x09, 0x01, 0x03, 'e', 'n', 'v', 0x01, 'f', 0x00, 0x00});
  const auto wrong_entry = module({0x01, 0x06, 0x01, 0x60, 0x01, 0x7f, 0x01, 0x7f,  // type (i32) -> i32
                                   0x03, 0x02, 0x01, 0x00, 0x07, 0x1a, 0x01, 0x16, 't',  'e',  's',  'm', 'a', 'r',
                                   '_',  'e',  'v',  'a',  'l',  'u',  'a',  't',  'o',  'r',  '_',  'e', 'n', 't',
                                   'r',  'y',  0x00, 0x00, 0x0a, 0x06, 0x01, 0x04, 0x00, 0x20, 0x00, 0x0b});
  const auto no_entry = module({0x01, 0x04, 0x01, 0x60, 0x00, 0x00});
  auto imported = fresh.admit_component(manifest_for(with_import), with_import, limits);
  ASSERT_FALSE(imported);
  ASSERT_TRUE(std::holds_alternative<E::ImportsNotAllowed>(imported.error().value)) << wa::message(imported.error());
  EXPECT_EQ(std::get<E::ImportsNotAllowed>(imported.error().value).import, "env.f");
  auto signature = fresh.admit_component(manifest_for(wrong_entry), wrong_entry, limits);
  ASSERT_FALSE(signature);
  EXPECT_TRUE(std::holds_alternative<E::EntrypointSignature>(signature.error().value))
      << wa::message(signature.error());
  auto missing = fresh.admit_component(manifest_for(no_entry), no_entry, limits);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<E::MissingEntrypoint>(missing.error().value));

  auto other_entry = wa::embedded_evaluator_component_manifest();
  other_entry.entrypoint = "evaluate";
  auto refused = fresh.admit_component(other_entry, module_bytes(), limits);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<E::MissingEntrypoint>(refused.error().value));
}

}  // namespace
