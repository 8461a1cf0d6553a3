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

std::expected<ReceiptHead, std::string> read_head(const CanonicalValue& v, std::string_view label) {
  const std::string prefix = "failed to decode " + std::string(label) + ": ";
  if (v.kind() != CanonicalValue::Kind::Object) return std::unexpected(prefix + "expected a map");
  const auto& o = v.as_object();
  ReceiptHead h;
  auto kind = stored::text(o, "kind", true);
  if (!kind) return std::unexpected(prefix + kind.error());
  h.kind = std::move(**kind);
  auto reference = stored::text(o, "reference", true);
  if (!reference) return std::unexpected(prefix + reference.error());
  h.reference = std::move(**reference);
  auto timestamp = stored::text(o, "timestamp", true);
  if (!timestamp) return std::unexpected(prefix + timestamp.error());
  h.timestamp = std::move(**timestamp);
  auto payload = stored::object(o, "payload");
  if (!payload) return std::unexpected(prefix + payload.error());
  h.payload = std::move(*payload);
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

std::expected<GetReceipt, std::string> read_get_receipt(const CanonicalValue& v) {
  auto head = read_head(v, "blob.get receipt");
  if (!head) return std::unexpected(head.error());
  const auto& o = v.as_object();
  const std::string prefix = "failed to decode blob.get receipt: ";
  GetReceipt r{std::move(*head), {}, 0, false};
  auto ref = stored::text(o, "blob_ref", true);
  if (!ref) return std::unexpected(prefix + ref.error());
  r.blob_ref = std::move(**ref);
  auto len = stored::u64(o, "byte_length");
  if (!len) return std::unexpected(prefix + len.error());
  r.byte_length = *len;
  auto include = stored::flag(o, "include_body");
  if (!include) return std::unexpected(prefix + include.error());
  r.include_body = *include;
  return r;
}

std::expected<Observation, std::string> get_observation(const GetReceipt& r, const std::string& text) {
  auto payload = blob_payload(r.head.payload, r.blob_ref, r.byte_length, std::nullopt, std::nullopt,
                              r.include_body ? std::optional<std::string>(text) : std::nullopt);
  if (!payload) return std::unexpected(payload.error());
  return observation(r.head, *payload, "capability:blob.get");
}

template <typename T>
std::expected<T, EffectDriverError> lift(std::expected<T, std::string> r) {
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

}  // namespace

std::expected<CanonicalValue::Object, std::string> blob_payload(CanonicalValue::Object payload,
                                                                std::string_view blob_ref, std::uint64_t byte_length,
                                                                const std::optional<std::string>& media_type,
                                                                const std::optional<std::string>& content_encoding,
                                                                const std::optional<std::string>& body) {
  if (byte_length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string("blob byte_length exceeds i64 range"));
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
    auto ref = object_required_string(object, "intent.value.blob_ref");
    if (!ref) return fail(std::move(ref.error()));
    if (!ref->starts_with("sha256:")) return fail("blob digest must start with 'sha256:'");
    bool hex = ref->size() == 71;
    for (std::size_t i = 7; hex && i < ref->size(); ++i) hex = is_hex((*ref)[i]);
    if (!hex) return fail("blob digest must use 64 hexadecimal characters");
    plan.emplace("blob_ref", CanonicalValue(*ref));
  }
  auto kind = object_optional_string(object, "intent.value.kind");
  if (!kind) return fail(std::move(kind.error()));
  plan.emplace("kind", CanonicalValue(kind->value_or(put ? "blob.put" : "blob.get")));
  auto reference = object_optional_string(object, "intent.value.reference");
  if (!reference) return fail(std::move(reference.error()));
  if (*reference) plan.emplace("reference", CanonicalValue(**reference));
  auto payload = object_optional_object(object, "intent.value.payload");
  if (!payload) return fail(std::move(payload.error()));
  if (!payload->empty()) plan.emplace("payload", CanonicalValue(std::move(*payload)));
  if (put) {
    for (std::string_view key : {"media_type", "content_encoding"}) {
      auto v = object_optional_string(object, "intent.value." + std::string(key));
      if (!v) return fail(std::move(v.error()));
      if (*v) plan.emplace(std::string(key), CanonicalValue(**v));
    }
  } else {
    auto include = object_optional_bool(object, "intent.value.include_body");
    if (!include) return fail(std::move(include.error()));
    plan.emplace("include_body", CanonicalValue(include->value_or(false)));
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
      auto head = read_head(**found, "blob.put receipt");
      if (!head) return fail(std::move(head.error()));
      EffectSucceeded out;
      out.observations.push_back(observation(*head, head->payload, "capability:blob.put"));
      out.receipt = std::move(**found);
      return EffectExecutionOutcome(std::move(out));
    }
    auto plan = read_plan_head(name);
    if (!plan) return std::unexpected(plan.error());
    const auto& o = **plan;
    const std::string prefix = "failed to decode blob.put normalized_request: ";
    auto body = o.find("body");
    if (body == o.end()) return fail(prefix + "missing field `body`");
    auto kind = stored::text(o, "kind", true);
    if (!kind) return fail(prefix + kind.error());
    auto reference = stored::text(o, "reference", false);
    if (!reference) return fail(prefix + reference.error());
    auto payload = stored::object(o, "payload");
    if (!payload) return fail(prefix + payload.error());
    auto media_type = stored::text(o, "media_type", false);
    if (!media_type) return fail(prefix + media_type.error());
    auto encoding = stored::text(o, "content_encoding", false);
    if (!encoding) return fail(prefix + encoding.error());

    const std::string content =
        body->second.kind() == CanonicalValue::Kind::String ? body->second.as_string() : body->second.to_json();
    auto blob = context.store.put_blob(content, context.executed_at);
    if (!blob) return fail("failed to persist blob.put content: " + store::message(blob.error()));
    ReceiptHead head{std::move(**kind), reference->value_or("blob.put:" + digest), context.executed_at, {}};
    auto full =
        blob_payload(std::move(*payload), blob->blob_digest, blob->byte_len, *media_type, *encoding, std::nullopt);
    if (!full) return fail(std::move(full.error()));
    head.payload = std::move(*full);
    EffectSucceeded out;
    out.observations.push_back(observation(head, head.payload, "capability:blob.put"));
    out.receipt = head_value(head);
    return EffectExecutionOutcome(std::move(out));
  }

  auto plan = read_plan_head(name);
  if (!plan) return std::unexpected(plan.error());
  const auto& o = **plan;
  const std::string prefix = "failed to decode blob.get normalized_request: ";
  auto ref = stored::text(o, "blob_ref", true);
  if (!ref) return fail(prefix + ref.error());
  auto kind = stored::text(o, "kind", true);
  if (!kind) return fail(prefix + kind.error());
  auto reference = stored::text(o, "reference", false);
  if (!reference) return fail(prefix + reference.error());
  auto payload = stored::object(o, "payload");
  if (!payload) return fail(prefix + payload.error());
  auto include = stored::flag(o, "include_body");
  if (!include) return fail(prefix + include.error());

  auto blob = context.store.read_blob(**ref);
  if (!blob) {
    if (blob.error().kind == store::ObservationStoreError::Kind::MissingBlob) {
      EffectPermanentFailure missing;
      missing.error_message = "blob '" + **ref + "' is missing";
      return EffectExecutionOutcome(std::move(missing));
    }
    return fail("failed to read blob '" + **ref + "': " + store::message(blob.error()));
  }

  auto found = ledger::effect_receipt_for_request_digest(context.store, capability, digest);
  if (!found) return fail("failed to load blob.get replay receipt: " + store::message(found.error()));
  GetReceipt receipt;
  CanonicalValue receipt_value;
  if (*found) {
    auto replayed = read_get_receipt(**found);
    if (!replayed) return fail(std::move(replayed.error()));
    receipt = std::move(*replayed);
    receipt_value = std::move(**found);
  } else {
    receipt = GetReceipt{ReceiptHead{std::move(**kind), reference->value_or("blob.get:" + digest), context.executed_at,
                                     std::move(*payload)},
                         blob->blob_digest, blob->byte_len, *include};
    CanonicalValue value = head_value(receipt.head);
    auto& members = value.as_object();
    members.emplace("blob_ref", CanonicalValue(receipt.blob_ref));
    members.emplace("byte_length", CanonicalValue(static_cast<long long>(receipt.byte_length)));
    members.emplace("include_body", CanonicalValue(receipt.include_body));
    receipt_value = std::move(value);
  }
  auto tick = lift(get_observation(receipt, blob->content));
  if (!tick) return std::unexpected(tick.error());
  EffectSucceeded out;
  out.observations.push_back(std::move(*tick));
  out.receipt = std::move(receipt_value);
  return EffectExecutionOutcome(std::move(out));
}

}  // namespace tesmar::shell::effects
