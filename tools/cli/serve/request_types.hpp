// The request bodies of the lineage and observation routes, each decoded strictly from the
// parsed body: unknown members ignored, a member of the wrong type or a required one missing
// refused with the decoder's message, a key given twice refused. JSON null counts as absent for
// the optional members.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/run.hpp"
#include "core/json/json.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::serve {

using core::json::Error;
using core::json::Value;

struct HttpActivationRequest {
  bool select_for_live = false;
  std::optional<std::string> reason;
  static std::expected<HttpActivationRequest, Error> from_json_value(const Value& v);
};

struct HttpCreateLineageRequest {
  std::string lineage_id;
  static std::expected<HttpCreateLineageRequest, Error> from_json_value(const Value& v);
};

struct HttpForkLineageRequest {
  std::optional<std::uint64_t> fork_head;
  static std::expected<HttpForkLineageRequest, Error> from_json_value(const Value& v);
};

// The lineage contract of an adapter: the lineage id prefixes under which it may create lineages.
struct HttpAdapterLineageContract {
  std::string id;
  std::vector<std::string> auto_create_lineage_prefixes;  // also read as `owned_lineage_prefixes`
  static std::expected<HttpAdapterLineageContract, Error> from_json_value(const Value& v);
};
// True when the trimmed id is not blank and a trimmed, non-blank prefix begins the lineage id.
bool adapter_allows_lineage_auto_create(const std::string& lineage_id, const HttpAdapterLineageContract& contract);

struct HttpObserveRequest {
  std::string kind;
  Value payload;
  std::string source;
  std::optional<std::string> observation_ref;
  std::optional<std::string> observed_at;
  std::optional<std::string> timestamp;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
  bool create_lineage = false;
  std::optional<HttpAdapterLineageContract> adapter;
  std::optional<std::string> write_policy;
  std::map<std::string, std::string> write_metadata;
  static std::expected<HttpObserveRequest, Error> from_json_value(const Value& v);
};

struct HttpObservationLine {
  std::string kind;
  Value payload;
  std::optional<std::string> source;
  std::optional<std::string> reference;
  std::optional<std::string> observed_at;
  std::optional<std::string> timestamp;
};

struct HttpObservationBatchRequest {
  std::optional<std::string> jsonl;
  std::vector<HttpObservationLine> observations;
  bool create_lineage = false;
  std::optional<HttpAdapterLineageContract> adapter;
  static std::expected<HttpObservationBatchRequest, Error> from_json_value(const Value& v);
};

// The run options shared by the run route and the adapters.
struct RunOptions {
  app::EffectAuthorityMode effect_mode = app::EffectAuthorityMode::PreferCommittedActivation;
  bool once = false;
  std::uint32_t max_rounds = 10;
  std::uint32_t max_effects = 20;
};

struct HttpRunRequest {
  RunOptions run;
  std::optional<std::string> projection;
  std::optional<std::string> until;
  static std::expected<HttpRunRequest, Error> from_json_value(const Value& v);
};

inline constexpr std::string_view kDefaultWebhookSecretEnv = "TESMAR_WEBHOOK_SECRET";
std::string_view default_webhook_secret_env();

struct HttpWebhookDeliveryRequest {
  std::string lineage_key;
  std::string delivery_id;
  std::string kind;
  Value payload;
  std::string signature;
  std::string secret_env = std::string(kDefaultWebhookSecretEnv);
  std::optional<std::string> source;
  std::optional<std::string> observed_at;
  std::optional<std::string> timestamp;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
  RunOptions run;
  static std::expected<HttpWebhookDeliveryRequest, Error> from_json_value(const Value& v);
};

struct HttpChatMessageRequest {
  std::string message_id;
  std::string text;
  std::optional<Value> target;
  std::optional<std::string> source;
  std::optional<std::string> observed_at;
  std::optional<std::string> timestamp;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
  RunOptions run;
  static std::expected<HttpChatMessageRequest, Error> from_json_value(const Value& v);
};

struct HttpCancelStudioJobRequest {
  std::optional<std::string> reason;
  static std::expected<HttpCancelStudioJobRequest, Error> from_json_value(const Value& v);
};

// The body of the telemetry route: the event name as sent (the route trims it), its free-form
// properties (an object; absent or null is the empty object) and the per-request switch.
struct HttpStudioTelemetryRequest {
  std::string event_name;
  core::json::Object properties;
  bool enabled = true;
  static std::expected<HttpStudioTelemetryRequest, Error> from_json_value(const Value& v);
};

// The bodies of the Studio job routes; texts are taken as sent (the routes trim them).
struct HttpStudioReplayRequest {
  std::string fixture;
  std::optional<std::string> lineage_id;
  static std::expected<HttpStudioReplayRequest, Error> from_json_value(const Value& v);
};

struct HttpStudioReconcileRequest {
  std::optional<std::string> attempt_id;
  std::optional<std::uint32_t> attempt_no;
  shell::ledger::EffectReconcileResolution resolution = shell::ledger::EffectReconcileResolution::Succeeded;
  static std::expected<HttpStudioReconcileRequest, Error> from_json_value(const Value& v);
};

struct HttpStudioVerifyRequest {
  std::optional<std::string> fixture;
  std::optional<std::string> composition_report;
  static std::expected<HttpStudioVerifyRequest, Error> from_json_value(const Value& v);
};

}  // namespace tesmar::cli::serve
