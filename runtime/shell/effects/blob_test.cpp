#include "shell/effects/blob.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "shell/effects/effect_test_support.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarEffectCapability;

struct Harness : testing::EffectHarness<BlobEffectRunner> {
  Harness() : EffectHarness(TesmarEffectCapability::BlobPut, "unix:5000") {}
  auto prepare(TesmarEffectCapability c, std::string_view json) {
    binding.capability = c;
    return EffectHarness::prepare("intent.blob", json);
  }
  std::expected<EffectExecutionOutcome, EffectDriverError> run(TesmarEffectCapability c, std::string_view json) {
    auto plan = prepare(c, json);
    if (!plan) return std::unexpected(plan.error());
    return execute(plan->normalized_request);
  }
};

const std::string kHelloDigest = core::digest::sha256_digest("hello");

TEST(Blob, PutStoresTheContentAndReportsItsDigest) {
  struct Case {
    std::string_view value;
    std::string content;
    std::string_view extra;  // payload members beside blob_ref and byte_length
  };
  const Case cases[] = {
      {R"({"body":"hello"})", "hello", ""},
      {R"({"body":{"b":1,"a":2}})", R"({"a":2,"b":1})", ""},
      {R"({"body":null})", "null", ""},
      {R"({"body":"hello","payload":{"blob_ref":"mine","x":1},"media_type":" text/plain "})", "hello",
       R"(,"media_type":"text/plain","x":1)"},
  };
  for (const auto& c : cases) {
    Harness h;
    auto outcome = h.run(TesmarEffectCapability::BlobPut, c.value);
    ASSERT_TRUE(outcome) << message(outcome.error());
    const auto& ok = std::get<EffectSucceeded>(*outcome);
    ASSERT_EQ(ok.observations.size(), 1u);
    const auto digest = core::digest::sha256_digest(c.content);
    EXPECT_EQ(ok.observations[0].payload, R"({"blob_ref":")" + digest + R"(","byte_length":)" +
                                              std::to_string(c.content.size()) + std::string(c.extra) + "}")
        << c.value;
    EXPECT_EQ(ok.observations[0].ref, "blob.put:sha256:d");
    EXPECT_EQ(ok.observations[0].observed_at, "unix:5000");
    EXPECT_EQ(ok.observations[0].source, "capability:blob.put");
    auto stored = h.store.read_blob(digest);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->content, c.content);
  }
}

TEST(Blob, GetReportsTheBlobOrAPermanentFailure) {
  Harness h;
  ASSERT_TRUE(h.store.put_blob("hello", "unix:1"));
  auto with_body = h.run(TesmarEffectCapability::BlobGet,
                         R"({"blob_ref":")" + kHelloDigest + R"(","include_body":true,"reference":"r"})");
  ASSERT_TRUE(with_body) << message(with_body.error());
  const auto& ok = std::get<EffectSucceeded>(*with_body);
  EXPECT_EQ(ok.observations.at(0).payload, R"({"blob_ref":")" + kHelloDigest + R"(","body":"hello","byte_length":5})");
  EXPECT_EQ(ok.observations.at(0).ref, "r");
  EXPECT_EQ(ok.observations.at(0).kind, "blob.get");

  auto without = h.run(TesmarEffectCapability::BlobGet, R"({"blob_ref":")" + kHelloDigest + R"("})");
  ASSERT_TRUE(without);
  EXPECT_EQ(std::get<EffectSucceeded>(*without).observations.at(0).payload,
            R"({"blob_ref":")" + kHelloDigest + R"(","byte_length":5})");

  const std::string upper = "sha256:" + std::string(64, 'A');
  auto missing = h.run(TesmarEffectCapability::BlobGet, R"({"blob_ref":")" + upper + R"("})");
  ASSERT_TRUE(missing) << message(missing.error());
  const auto* failed = std::get_if<EffectPermanentFailure>(&*missing);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error_message, "blob '" + upper + "' is missing");
  EXPECT_TRUE(failed->observations.empty());
  EXPECT_FALSE(failed->receipt);
}

TEST(Blob, RefusesBadIntentsWithExactTexts) {
  struct Bad {
    TesmarEffectCapability capability;
    std::string value;
    std::string_view want;
  };
  const Bad cases[] = {
      {TesmarEffectCapability::BlobPut, "[]", "blob.put request payload must be an object"},
      {TesmarEffectCapability::BlobGet, "[]", "blob.get request payload must be an object"},
      {TesmarEffectCapability::BlobPut, "{}", "blob.put intent.value.body must be present"},
      {TesmarEffectCapability::BlobGet, "{}", "intent.value.blob_ref must be present"},
      {TesmarEffectCapability::BlobGet, R"({"blob_ref":"SHA256:)" + std::string(64, 'a') + R"("})",
       "blob digest must start with 'sha256:'"},
      {TesmarEffectCapability::BlobGet, R"({"blob_ref":"sha256:)" + std::string(63, 'a') + R"("})",
       "blob digest must use 64 hexadecimal characters"},
      {TesmarEffectCapability::BlobGet, R"({"blob_ref":"sha256:)" + std::string(63, 'a') + R"(g"})",
       "blob digest must use 64 hexadecimal characters"},
      {TesmarEffectCapability::BlobGet, R"({"blob_ref":")" + kHelloDigest + R"(","include_body":1})",
       "intent.value.include_body must be a boolean"},
      {TesmarEffectCapability::BlobPut, R"({"body":1,"media_type":" "})", "intent.value.media_type must not be blank"},
      {TesmarEffectCapability::BlobPut, R"({"body":1,"payload":3})", "intent.value.payload must be an object"},
      {TesmarEffectCapability::LogDev, "{}",
       "blob effect runner requires capability = blob.put or blob.get, found log.dev"},
  };
  Harness h;
  for (const auto& c : cases) {
    auto got = h.prepare(c.capability, c.value);
    ASSERT_FALSE(got) << c.value;
    EXPECT_EQ(message(got.error()), c.want);
  }
}

}  // namespace
}  // namespace tesmar::shell::effects
