#include "studio/readers/serve_receipt_read.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"

namespace tesmar::studio::readers {
namespace {

std::string written(const cli::serve::ServeReceipt& receipt) {
  core::json::Writer w;
  receipt.write_json(w);
  return w.take_text();
}

cli::serve::ServeReceipt sample() {
  cli::serve::ServeReceipt r;
  r.runtime_identity.endpoint_family = shell::runtime_version::RuntimeEndpointFamily::StudioServe;
  r.runtime_identity.receipt_contracts["run"] = {"run", "tesmar.run.v1", "sha256:ab",
                                                 shell::runtime_version::RuntimeContractCompatibility::NonBreaking};
  r.runtime_identity.component_digests["evaluator"] = "sha256:cd";
  r.runtime_identity.freshness.checked_at = "2026-04-03T10:00:00Z";
  r.app_id = "booking";
  r.app_dir = "/apps/booking";
  r.listen_addr = "127.0.0.1:8787";
  r.protected_endpoints = {"/v1/observations"};
  r.unresolved_credential_ref_count = 2;
  r.inspection_descriptor_path = "/apps/booking/.tesmar/dev-shell.json";
  r.retention = cli::serve::serve_retention_status();
  return r;
}

// Drops one top-level member from the written receipt's text.
std::string without(std::string text, std::string_view key) {
  auto doc = json_read::parse_document(text);
  doc->as_object().erase(std::string(key));
  return core::json::write_compact(*doc);
}

TEST(ServeReceiptRead, ReadsWhatTheServerWrites) {
  const auto receipt = sample();
  auto r = read_serve_receipt(written(receipt));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(written(*r), written(receipt));
  EXPECT_FALSE(r->inspection_listen_addr);

  auto with_newer_keys = read_serve_receipt(written(receipt).insert(1, R"("added_later":{"x":[1]},)"));
  ASSERT_TRUE(with_newer_keys) << with_newer_keys.error().text;
  auto absent_listen = read_serve_receipt(without(written(receipt), "inspection_listen_addr"));
  ASSERT_TRUE(absent_listen) << absent_listen.error().text;
  EXPECT_FALSE(absent_listen->inspection_listen_addr);
}

TEST(ServeReceiptRead, Refusals) {
  const std::string text = written(sample());
  EXPECT_EQ(read_serve_receipt(without(text, "retention")).error().text, "missing field `retention`");
  auto retention_short = text;
  const auto at = retention_short.find(R"(,"no_silent_gc")");
  retention_short.erase(at, retention_short.find(']', at) + 1 - at);
  EXPECT_EQ(read_serve_receipt(retention_short).error().text, "missing field `no_silent_gc`");
  EXPECT_EQ(serve_retention_from_json(core::json::Value(core::json::Array{false, "x"})).error().text,
            "invalid length 2, expected struct ServeRetentionStatus with 3 elements");
  EXPECT_EQ(read_serve_receipt("[]").error().text, "invalid length 0, expected struct ServeReceipt with 14 elements");
  EXPECT_EQ(read_serve_receipt("\"up\"").error().text, "invalid type: string \"up\", expected struct ServeReceipt");
  auto bad_family = text;
  bad_family.replace(bad_family.find("studio_serve"), 12, "studio");
  EXPECT_EQ(read_serve_receipt(bad_family).error().text.substr(0, 27), "unknown variant `studio`, e");
}

}  // namespace
}  // namespace tesmar::studio::readers
