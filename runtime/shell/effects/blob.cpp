#include "shell/effects/blob.hpp"

#include <limits>

#include "shell/effects/field_readers.hpp"
#include "shell/effects/stored_fields.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::effects {
namespace {

using core::canonical::Observation;
using manifest::TesmarEffectCapability;

std::unexpected<EffectDriverError> fail(std::string message) {
  return std::unexpected(EffectDriverError{std::move(message)});
}

std::string wrong_capability(TesmarEffectCapability c) {
  return "blob effect runner requires capability = blob.put or blob.get, found " + std::string(capabilities::text(c));
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The observation members every blob receipt carries.
struct ReceiptHead {
  std::string kind;
  std::string reference;
  std::string timestamp;
  CanonicalValue::Object payload;
};

std::expected<ReceiptHead, EffectDriverError> read_head(const CanonicalValue& v, std::string_view label) {
  const std::string prefix = "failed to decode " + std::string(label) + ": ";
  if (v.kind() != CanonicalValue::Kind::Object) return std::unexpected(EffectDriverError{prefix + "expected a map"});
  const auto& o = v.as_object();
  ReceiptHead h;
  auto kind = TESMAR_TRY(core::map_error(stored::text(o, "kind", true), prefixed(prefix)));
  h.kind = std::move(*kind);
  auto reference = TESMAR_TRY(core::map_error(stored::text(o, "reference", true), prefixed(prefix)));
  h.reference = std::move(*reference);
  auto timestamp = TESMAR_TRY(core::map_error(stored::text(o, "timestamp", true), prefixed(prefix)));
  h.timestamp = std::move(*timestamp);
  auto payload = TESMAR_TRY(core::map_error(stored::object(o, "payload"), prefixed(prefix)));
  h.payload = std::move(payload);
  return h;
}

Observation observation(const ReceiptHead& h, const CanonicalValue::Object& payload, std::string_view source) {
  return Observation{h.kind, CanonicalValue(payload).to_json(), h.reference, h.timestamp, std::string(source)};
}

CanonicalValue head_value(const ReceiptHead& h) {
  CanonicalValue::Object o;
  o.emplace("kind", CanonicalValue(h.kind));
  o.emplace("reference", CanonicalValue(h.reference));
  o.emplace("timestamp", CanonicalValue(h.timestamp));
  if (!h.payload.empty()) o.emplace("payload", CanonicalValue(h.payload));
  return CanonicalValue(std::move(o));
}

struct GetReceipt {
  ReceiptHead head;
  std::string blob_ref;
  std::uint64_t byte_length = 0;
  bool include_body = false;
};

std::expected<GetReceipt, EffectDriverError> read_get_receipt(const CanonicalValue& v) {
  auto head = TESMAR_TRY(read_head(v, "blob.get receipt"));
  const auto& o = v.as_object();
  const std::string prefix = "failed to decode blob.get receipt: ";
  GetReceipt r{std::move(head), {}, 0, false};
  auto ref = TESMAR_TRY(core::map_error(stored::text(o, "blob_ref", true), prefixed(prefix)));
  r.blob_ref = std::move(*ref);
  auto len = TESMAR_TRY(core::map_error(stored::u64(o, "byte_length"), prefixed(prefix)));
  r.byte_length = len;
  auto include = TESMAR_TRY(core::map_error(stored::flag(o, "include_body"), prefixed(prefix)));
  r.include_body = include;
  return r;
}

std::expected<Observation, EffectDriverError> get_observation(const GetReceipt& r, const std::string& text) {
  auto payload = TESMAR_TRY(blob_payload(r.head.payload, r.blob_ref, r.byte_length, std::nullopt, std::nullopt,
                                         r.include_body ? std::optional<std::string>(text) : std::nullopt));
  return observation(r.head, payload, "capability:blob.get");
}

}  // namespace

std::expected<CanonicalValue::Object, EffectDriverError> blob_payload(
    CanonicalValue::Object payload, std::string_view blob_ref, std::uint64_t byte_length,
    const std::optional<std::string>& media_type, const std::optional<std::string>& content_encoding,
    const std::optional<std::string>& body) {
  if (byte_length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(EffectDriverError{"blob byte_length exceeds i64 range"});
  payload.insert_or_assign("blob_ref", CanonicalValue(blob_ref));
  payload.insert_or_assign("byte_length", CanonicalValue(static_cast<long long>(byte_length)));
  if (media_type) payload.insert_or_assign("media_type", CanonicalValue(*media_type));
  if (content_encoding) payload.insert_or_assign("content_encoding", CanonicalValue(*content_encoding));
  if (body) payload.insert_or_assign("body", CanonicalValue(*body));
  return payload;
}

std::expected<PreparedEffectRequest, EffectDriverError> BlobEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  const auto capability = context.binding.capability;
  if (capability != TesmarEffectCapability::BlobPut && capability != TesmarEffectCapability::BlobGet)
    return fail(wrong_capability(capability));
  const bool put = capability == TesmarEffectCapability::BlobPut;
  const CanonicalValue& value = context.intent.value;
  if (value.kind() != CanonicalValue::Kind::Object)
    return fail(put ? "blob.put request payload must be an object" : "blob.get request payload must be an object");
  const auto& object = value.as_object();
  CanonicalValue::Object plan;

  if (put) {
    auto body = object.find("body");
    if (body == object.end()) return fail("blob.put intent.value.body must be present");
    plan.emplace("body", body->second);
  } else {
    auto ref = TESMAR_TRY(object_required_string(object, "intent.value.blob_ref"));
    if (!ref.starts_with("sha256:")) return fail("blob digest must start with 'sha256:'");
    bool hex = ref.size() == 71;
    for (std::size_t i = 7; hex && i < ref.size(); ++i) hex = is_hex((ref)[i]);
    if (!hex) return fail("blob digest must use 64 hexadecimal characters");
    plan.emplace("blob_ref", CanonicalValue(ref));
  }
  auto kind = TESMAR_TRY(object_optional_string(object, "intent.value.kind"));
  plan.emplace("kind", CanonicalValue(kind.value_or(put ? "blob.put" : "blob.get")));
  auto reference = TESMAR_TRY(object_optional_string(object, "intent.value.reference"));
  if (reference) plan.emplace("reference", CanonicalValue(*reference));
  auto payload = TESMAR_TRY(object_optional_object(object, "intent.value.payload"));
  if (!payload.empty()) plan.emplace("payload", CanonicalValue(std::move(payload)));
  if (put) {
    for (std::string_view key : {"media_type", "content_encoding"}) {
      auto v = TESMAR_TRY(object_optional_string(object, "intent.value." + std::string(key)));
      if (v) plan.emplace(std::string(key), CanonicalValue(*v));
    }
  } else {
    auto include = TESMAR_TRY(object_optional_bool(object, "intent.value.include_body"));
    plan.emplace("include_body", CanonicalValue(include.value_or(false)));
  }

  PreparedEffectRequest out;
  out.normalized_request = CanonicalValue(std::move(plan));
  out.retry_class = ledger::EffectRetryClass::SafeAutoRetry;
  return out;
}

std::expected<EffectExecutionOutcome, EffectDriverError> BlobEffectRunner::execute(
    EffectDispatchContext& context) const {
  const auto capability = context.request.binding.capability;
  if (capability != TesmarEffectCapability::BlobPut && capability != TesmarEffectCapability::BlobGet)
    return fail(wrong_capability(capability));
  const bool put = capability == TesmarEffectCapability::BlobPut;
  const std::string name = put ? "blob.put" : "blob.get";
  const std::string& digest = context.attempt.request_digest;
  const CanonicalValue& normalized = context.attempt.normalized_request;
  auto read_plan_head = [&](std::string_view) -> std::expected<const CanonicalValue::Object*, EffectDriverError> {
    if (normalized.kind() != CanonicalValue::Kind::Object)
      return fail("failed to decode " + name + " normalized_request: expected a map");
    return &normalized.as_object();
  };

  if (put) {
    auto found = ledger::effect_receipt_for_request_digest(context.store, capability, digest);
    if (!found) return fail("failed to load blob.put replay receipt: " + store::message(found.error()));
    if (*found) {
      auto head = TESMAR_TRY(read_head(**found, "blob.put receipt"));
      EffectSucceeded out;
      out.observations.push_back(observation(head, head.payload, "capability:blob.put"));
      out.receipt = std::move(**found);
      return EffectExecutionOutcome(std::move(out));
    }
    auto plan = TESMAR_TRY(read_plan_head(name));
    const auto& o = *plan;
    const std::string prefix = "failed to decode blob.put normalized_request: ";
    auto body = o.find("body");
    if (body == o.end()) return fail(prefix + "missing field `body`");
    auto kind = TESMAR_TRY(core::map_error(stored::text(o, "kind", true), prefixed(prefix)));
    auto reference = TESMAR_TRY(core::map_error(stored::text(o, "reference", false), prefixed(prefix)));
    auto payload = TESMAR_TRY(core::map_error(stored::object(o, "payload"), prefixed(prefix)));
    auto media_type = TESMAR_TRY(core::map_error(stored::text(o, "media_type", false), prefixed(prefix)));
    auto encoding = TESMAR_TRY(core::map_error(stored::text(o, "content_encoding", false), prefixed(prefix)));

    const std::string content =
        body->second.kind() == CanonicalValue::Kind::String ? body->second.as_string() : body->second.to_json();
    auto blob = context.store.put_blob(content, context.executed_at);
    if (!blob) return fail("failed to persist blob.put content: " + store::message(blob.error()));
    ReceiptHead head{std::move(*kind), reference.value_or("blob.put:" + digest), context.executed_at, {}};
    head.payload = TESMAR_TRY(
        blob_payload(std::move(payload), blob->blob_digest, blob->byte_len, media_type, encoding, std::nullopt));
    EffectSucceeded out;
    out.observations.push_back(observation(head, head.payload, "capability:blob.put"));
    out.receipt = head_value(head);
    return EffectExecutionOutcome(std::move(out));
  }

  auto plan = TESMAR_TRY(read_plan_head(name));
  const auto& o = *plan;
  const std::string prefix = "failed to decode blob.get normalized_request: ";
  auto ref = TESMAR_TRY(core::map_error(stored::text(o, "blob_ref", true), prefixed(prefix)));
  auto kind = TESMAR_TRY(core::map_error(stored::text(o, "kind", true), prefixed(prefix)));
  auto reference = TESMAR_TRY(core::map_error(stored::text(o, "reference", false), prefixed(prefix)));
  auto payload = TESMAR_TRY(core::map_error(stored::object(o, "payload"), prefixed(prefix)));
  auto include = TESMAR_TRY(core::map_error(stored::flag(o, "include_body"), prefixed(prefix)));

  auto blob = context.store.read_blob(*ref);
  if (!blob) {
    if (blob.error().kind == store::ObservationStoreError::Kind::MissingBlob) {
      EffectPermanentFailure missing;
      missing.error_message = "blob '" + *ref + "' is missing";
      return EffectExecutionOutcome(std::move(missing));
    }
    return fail("failed to read blob '" + *ref + "': " + store::message(blob.error()));
  }

  auto found = ledger::effect_receipt_for_request_digest(context.store, capability, digest);
  if (!found) return fail("failed to load blob.get replay receipt: " + store::message(found.error()));
  GetReceipt receipt;
  CanonicalValue receipt_value;
  if (*found) {
    auto replayed = TESMAR_TRY(read_get_receipt(**found));
    receipt = std::move(replayed);
    receipt_value = std::move(**found);
  } else {
    receipt = GetReceipt{ReceiptHead{std::move(*kind), reference.value_or("blob.get:" + digest), context.executed_at,
                                     std::move(payload)},
                         blob->blob_digest, blob->byte_len, include};
    CanonicalValue value = head_value(receipt.head);
    auto& members = value.as_object();
    members.emplace("blob_ref", CanonicalValue(receipt.blob_ref));
    members.emplace("byte_length", CanonicalValue(static_cast<long long>(receipt.byte_length)));
    members.emplace("include_body", CanonicalValue(receipt.include_body));
    receipt_value = std::move(value);
  }
  auto tick = TESMAR_TRY(get_observation(receipt, blob->content));
  EffectSucceeded out;
  out.observations.push_back(std::move(tick));
  out.receipt = std::move(receipt_value);
  return EffectExecutionOutcome(std::move(out));
}

}  // namespace tesmar::shell::effects
