#include "cli/serve/request_types.hpp"

#include "core/json/record.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

using core::json::invalid_type;
using core::json::invalid_value;
using core::json::missing_field;

// Reads the members of one request object; keeps the first error and hands out defaults after it.
class BodyReader {
 public:
  BodyReader(const Value& v, std::string_view what) {
    if (!v.is_object()) {
      error = invalid_type(v, what);
    } else {
      object_ = &v;
    }
  }
  std::optional<Error> error;

  const Value* find(std::string_view key) const { return object_ ? object_->find(key) : nullptr; }

  std::string string(std::string_view key) {
    const Value* v = find(key);
    if (!v) return fail(missing_field(key)), std::string();
    if (!v->is_string()) return fail(invalid_type(*v, "a string")), std::string();
    return v->as_string();
  }
  std::optional<std::string> optional_string(std::string_view key) {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return fail(invalid_type(*v, "a string")), std::nullopt;
    return v->as_string();
  }
  std::string string_or(std::string_view key, std::string fallback) {
    return find(key) ? string(key) : std::move(fallback);
  }
  Value any(std::string_view key) {
    const Value* v = find(key);
    if (!v) return fail(missing_field(key)), Value();
    return *v;
  }
  bool flag(std::string_view key, bool fallback) {
    const Value* v = find(key);
    if (!v) return fallback;
    if (!v->is_bool()) return fail(invalid_type(*v, "a boolean")), fallback;
    return v->as_bool();
  }
  std::uint32_t u32(std::string_view key, std::uint32_t fallback) {
    const Value* v = find(key);
    if (!v) return fallback;
    if (auto u = v->as_u64(); u && *u <= UINT32_MAX) return static_cast<std::uint32_t>(*u);
    if (v->is_integer()) return fail(invalid_value(*v, "u32")), fallback;
    return fail(invalid_type(*v, "u32")), fallback;
  }
  std::optional<std::uint64_t> optional_u64(std::string_view key) {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (auto u = v->as_u64()) return *u;
    if (v->is_integer()) return fail(invalid_value(*v, "u64")), std::nullopt;
    return fail(invalid_type(*v, "u64")), std::nullopt;
  }
  std::vector<std::string> strings(const Value& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return fail(invalid_type(v, "a sequence")), out;
    for (const auto& item : v.as_array()) {
      if (!item.is_string()) return fail(invalid_type(item, "a string")), out;
      out.push_back(item.as_string());
    }
    return out;
  }
  app::EffectAuthorityMode effect_mode(std::string_view key) {
    const Value* v = find(key);
    if (!v) return app::EffectAuthorityMode::PreferCommittedActivation;
    if (!v->is_string()) return fail(invalid_type(*v, "an effect authority mode")), app::EffectAuthorityMode{};
    const auto& s = v->as_string();
    if (s == "shadow") return app::EffectAuthorityMode::Shadow;
    if (s == "prefer_committed_activation") return app::EffectAuthorityMode::PreferCommittedActivation;
    if (s == "require_committed_activation") return app::EffectAuthorityMode::RequireCommittedActivation;
    fail(core::json::unknown_variant(s, {"shadow", "prefer_committed_activation", "require_committed_activation"}));
    return app::EffectAuthorityMode::PreferCommittedActivation;
  }
  RunOptions run_options() {
    RunOptions o;
    o.effect_mode = effect_mode("effect_mode");
    o.once = flag("once", false);
    o.max_rounds = u32("max_rounds", 10);
    o.max_effects = u32("max_effects", 20);
    return o;
  }
  template <class Record>
  std::optional<Record> optional_record(std::string_view key) {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    auto r = Record::from_json_value(*v);
    if (!r) return fail(r.error()), std::nullopt;
    return std::move(*r);
  }
  void fail(Error e) {
    if (!error) error = std::move(e);
  }

 private:
  const Value* object_ = nullptr;
};

template <class T>
std::expected<T, Error> finish(BodyReader& r, T value) {
  if (r.error) return std::unexpected(*r.error);
  return value;
}

}  // namespace

std::expected<HttpActivationRequest, Error> HttpActivationRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpActivationRequest");
  HttpActivationRequest out;
  out.select_for_live = r.flag("select_for_live", false);
  out.reason = r.optional_string("reason");
  return finish(r, std::move(out));
}

std::expected<HttpCreateLineageRequest, Error> HttpCreateLineageRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpCreateLineageRequest");
  HttpCreateLineageRequest out;
  out.lineage_id = r.string("lineage_id");
  return finish(r, std::move(out));
}

std::expected<HttpForkLineageRequest, Error> HttpForkLineageRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpForkLineageRequest");
  HttpForkLineageRequest out;
  out.fork_head = r.optional_u64("fork_head");
  return finish(r, std::move(out));
}

std::expected<HttpAdapterLineageContract, Error> HttpAdapterLineageContract::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpAdapterLineageContract");
  HttpAdapterLineageContract out;
  out.id = r.string("id");
  const Value* prefixes = r.find("auto_create_lineage_prefixes");
  const Value* owned = r.find("owned_lineage_prefixes");
  if (prefixes && owned) r.fail(core::json::duplicate_field("auto_create_lineage_prefixes"));
  if (!prefixes) prefixes = owned;
  if (prefixes) out.auto_create_lineage_prefixes = r.strings(*prefixes);
  return finish(r, std::move(out));
}

bool adapter_allows_lineage_auto_create(const std::string& lineage_id, const HttpAdapterLineageContract& contract) {
  if (core::text::is_blank(contract.id)) return false;
  for (const auto& prefix : contract.auto_create_lineage_prefixes) {
    const std::string_view p = core::text::trim(prefix);
    if (!p.empty() && std::string_view(lineage_id).starts_with(p)) return true;
  }
  return false;
}

std::expected<HttpObserveRequest, Error> HttpObserveRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpObserveRequest");
  HttpObserveRequest out;
  out.kind = r.string("kind");
  out.payload = r.any("payload");
  out.source = r.string("source");
  out.observation_ref = r.optional_string("observation_ref");
  out.observed_at = r.optional_string("observed_at");
  out.timestamp = r.optional_string("timestamp");
  out.idempotency_key = r.optional_string("idempotency_key");
  out.idempotency_digest = r.optional_string("idempotency_digest");
  out.idempotency_algorithm = r.optional_string("idempotency_algorithm");
  out.create_lineage = r.flag("create_lineage", false);
  out.adapter = r.optional_record<HttpAdapterLineageContract>("adapter");
  out.write_policy = r.optional_string("write_policy");
  if (const Value* metadata = r.find("write_metadata")) {
    if (!metadata->is_object()) {
      r.fail(invalid_type(*metadata, "a map"));
    } else {
      for (const auto& [key, value] : metadata->as_object()) {
        if (!value.is_string()) {
          r.fail(invalid_type(value, "a string"));
          break;
        }
        out.write_metadata.emplace(key, value.as_string());
      }
    }
  }
  return finish(r, std::move(out));
}

std::expected<HttpObservationBatchRequest, Error> HttpObservationBatchRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpObservationBatchRequest");
  HttpObservationBatchRequest out;
  out.jsonl = r.optional_string("jsonl");
  if (const Value* lines = r.find("observations")) {
    if (!lines->is_array()) {
      r.fail(invalid_type(*lines, "a sequence"));
    } else {
      for (const auto& item : lines->as_array()) {
        BodyReader line(item, "struct HttpObservationLine");
        HttpObservationLine l;
        l.kind = line.string("kind");
        l.payload = line.any("payload");
        l.source = line.optional_string("source");
        l.reference = line.optional_string("reference");
        l.observed_at = line.optional_string("observed_at");
        l.timestamp = line.optional_string("timestamp");
        if (line.error) {
          r.fail(*line.error);
          break;
        }
        out.observations.push_back(std::move(l));
      }
    }
  }
  out.create_lineage = r.flag("create_lineage", false);
  out.adapter = r.optional_record<HttpAdapterLineageContract>("adapter");
  return finish(r, std::move(out));
}

std::expected<HttpRunRequest, Error> HttpRunRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpRunRequest");
  HttpRunRequest out;
  out.run = r.run_options();
  out.projection = r.optional_string("projection");
  out.until = r.optional_string("until");
  return finish(r, std::move(out));
}

std::string_view default_webhook_secret_env() { return kDefaultWebhookSecretEnv; }

std::expected<HttpWebhookDeliveryRequest, Error> HttpWebhookDeliveryRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpWebhookDeliveryRequest");
  HttpWebhookDeliveryRequest out;
  out.lineage_key = r.string("lineage_key");
  out.delivery_id = r.string("delivery_id");
  out.kind = r.string("kind");
  out.payload = r.any("payload");
  out.signature = r.string("signature");
  out.secret_env = r.string_or("secret_env", std::string(default_webhook_secret_env()));
  out.source = r.optional_string("source");
  out.observed_at = r.optional_string("observed_at");
  out.timestamp = r.optional_string("timestamp");
  out.idempotency_digest = r.optional_string("idempotency_digest");
  out.idempotency_algorithm = r.optional_string("idempotency_algorithm");
  out.run = r.run_options();
  return finish(r, std::move(out));
}

std::expected<HttpChatMessageRequest, Error> HttpChatMessageRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpChatMessageRequest");
  HttpChatMessageRequest out;
  out.message_id = r.string("message_id");
  out.text = r.string("text");
  if (const Value* target = r.find("target"); target && !target->is_null()) out.target = *target;
  out.source = r.optional_string("source");
  out.observed_at = r.optional_string("observed_at");
  out.timestamp = r.optional_string("timestamp");
  out.idempotency_key = r.optional_string("idempotency_key");
  out.idempotency_digest = r.optional_string("idempotency_digest");
  out.idempotency_algorithm = r.optional_string("idempotency_algorithm");
  out.run = r.run_options();
  return finish(r, std::move(out));
}

std::expected<HttpCancelStudioJobRequest, Error> HttpCancelStudioJobRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpCancelStudioJobRequest");
  HttpCancelStudioJobRequest out;
  out.reason = r.optional_string("reason");
  return finish(r, std::move(out));
}

std::expected<HttpStudioTelemetryRequest, Error> HttpStudioTelemetryRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpStudioTelemetryRequest");
  HttpStudioTelemetryRequest out;
  out.event_name = r.string("event_name");
  if (const Value* properties = r.find("properties"); properties && !properties->is_null()) {
    if (properties->is_object()) {
      out.properties = properties->as_object();
    } else {
      r.fail(invalid_type(*properties, "a map"));
    }
  }
  out.enabled = r.flag("enabled", true);
  return finish(r, std::move(out));
}

std::expected<HttpStudioReplayRequest, Error> HttpStudioReplayRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpStudioReplayRequest");
  HttpStudioReplayRequest out;
  out.fixture = r.string("fixture");
  out.lineage_id = r.optional_string("lineage_id");
  return finish(r, std::move(out));
}

std::expected<HttpStudioReconcileRequest, Error> HttpStudioReconcileRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpStudioReconcileRequest");
  HttpStudioReconcileRequest out;
  out.attempt_id = r.optional_string("attempt_id");
  if (const Value* n = r.find("attempt_no"); n && !n->is_null()) out.attempt_no = r.u32("attempt_no", 0);
  const std::string resolution = r.string("resolution");
  if (!r.error) {
    auto parsed = shell::ledger::parse_reconcile_resolution(resolution);
    if (!parsed) {
      r.error = invalid_value(*r.find("resolution"), "one of \"succeeded\", \"failed\" or \"retry\"");
    } else {
      out.resolution = *parsed;
    }
  }
  return finish(r, std::move(out));
}

std::expected<HttpStudioVerifyRequest, Error> HttpStudioVerifyRequest::from_json_value(const Value& v) {
  BodyReader r(v, "struct HttpStudioVerifyRequest");
  HttpStudioVerifyRequest out;
  out.fixture = r.optional_string("fixture");
  out.composition_report = r.optional_string("composition_report");
  return finish(r, std::move(out));
}

}  // namespace tesmar::cli::serve
