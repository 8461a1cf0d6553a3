#include "shell/effects/timer.hpp"

#include <limits>

#include "shell/effects/field_readers.hpp"
#include "shell/effects/stored_fields.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::effects {
namespace {

constexpr auto kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::unexpected<EffectDriverError> fail(std::string message) {
  return std::unexpected(EffectDriverError{std::move(message)});
}

std::expected<TimerObservationReceipt, EffectDriverError> read_receipt(const CanonicalValue& v) {
  const std::string prefix = "failed to decode timer.schedule receipt: ";
  if (v.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{prefix + "expected struct TimerObservationReceipt"});
  const auto& o = v.as_object();
  TimerObservationReceipt r;
  auto kind = TESMAR_TRY(core::map_error(stored::text(o, "kind", true), prefixed(prefix)));
  r.kind = std::move(*kind);
  auto reference = TESMAR_TRY(core::map_error(stored::text(o, "reference", true), prefixed(prefix)));
  r.reference = std::move(*reference);
  auto fire = TESMAR_TRY(core::map_error(stored::u64(o, "fire_at_ms"), prefixed(prefix)));
  r.fire_at_ms = fire;
  auto payload = TESMAR_TRY(core::map_error(stored::object(o, "payload"), prefixed(prefix)));
  r.payload = std::move(payload);
  return r;
}

CanonicalValue receipt_value(const TimerObservationReceipt& r) {
  CanonicalValue::Object o;
  o.emplace("kind", CanonicalValue(r.kind));
  o.emplace("reference", CanonicalValue(r.reference));
  o.emplace("fire_at_ms", CanonicalValue(static_cast<long long>(r.fire_at_ms)));
  if (!r.payload.empty()) o.emplace("payload", CanonicalValue(r.payload));
  return CanonicalValue(std::move(o));
}

}  // namespace

std::expected<TimerRequestPlan, EffectDriverError> decode_timer_request_plan(const CanonicalValue& v) {
  const std::string prefix = "failed to decode timer.schedule normalized_request: ";
  if (v.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(EffectDriverError{prefix + "expected struct TimerRequestPlan"});
  const auto& o = v.as_object();
  TimerRequestPlan plan;
  auto fire = TESMAR_TRY(core::map_error(stored::u64(o, "fire_at_ms"), prefixed(prefix)));
  plan.fire_at_ms = fire;
  auto kind = TESMAR_TRY(core::map_error(stored::text(o, "kind", true), prefixed(prefix)));
  plan.kind = std::move(*kind);
  auto reference = TESMAR_TRY(core::map_error(stored::text(o, "reference", false), prefixed(prefix)));
  plan.reference = std::move(reference);
  auto payload = TESMAR_TRY(core::map_error(stored::object(o, "payload"), prefixed(prefix)));
  plan.payload = std::move(payload);
  return plan;
}

std::expected<core::canonical::Observation, EffectDriverError> timer_observation_from_receipt(
    const TimerObservationReceipt& receipt) {
  core::canonical::Observation tick;
  tick.kind = receipt.kind;
  tick.payload = CanonicalValue(receipt.payload).to_json();
  tick.ref = receipt.reference;
  tick.observed_at = "unix:" + std::to_string(receipt.fire_at_ms);
  tick.source = "capability:timer.schedule";
  return tick;
}

std::expected<PreparedEffectRequest, EffectDriverError> TimerEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  if (context.binding.capability != manifest::TesmarEffectCapability::TimerSchedule)
    return fail("timer effect runner requires capability = timer.schedule");
  const CanonicalValue& value = context.intent.value;
  if (value.kind() != CanonicalValue::Kind::Object) return fail("timer.schedule request payload must be an object");
  const auto& object = value.as_object();
  auto fire = object.find("fire_at_ms");
  if (fire == object.end()) return fail("intent.value.fire_at_ms must be present");
  if (fire->second.kind() != CanonicalValue::Kind::Integer || fire->second.as_integer() < 0)
    return fail("intent.value.fire_at_ms must be a non-negative integer");

  CanonicalValue::Object plan;
  plan.emplace("fire_at_ms", fire->second);
  auto kind = TESMAR_TRY(object_optional_string(object, "intent.value.kind"));
  plan.emplace("kind", CanonicalValue(kind.value_or("timer.tick")));
  auto reference = TESMAR_TRY(object_optional_string(object, "intent.value.reference"));
  if (reference) plan.emplace("reference", CanonicalValue(*reference));
  auto payload = TESMAR_TRY(object_optional_object(object, "intent.value.payload"));
  if (!payload.empty()) plan.emplace("payload", CanonicalValue(std::move(payload)));

  PreparedEffectRequest out;
  out.normalized_request = CanonicalValue(std::move(plan));
  out.retry_class = ledger::EffectRetryClass::SafeAutoRetry;
  return out;
}

std::expected<EffectExecutionOutcome, EffectDriverError> TimerEffectRunner::execute(
    EffectDispatchContext& context) const {
  auto stored = ledger::effect_receipt_for_request_digest(
      context.store, manifest::TesmarEffectCapability::TimerSchedule, context.attempt.request_digest);
  if (!stored) return fail("failed to load timer.schedule replay receipt: " + store::message(stored.error()));

  EffectSucceeded out;
  TimerObservationReceipt receipt;
  if (*stored) {
    auto replayed = TESMAR_TRY(read_receipt(**stored));
    receipt = std::move(replayed);
    out.receipt = std::move(**stored);
  } else {
    auto plan = TESMAR_TRY(decode_timer_request_plan(context.attempt.normalized_request));
    if (plan.fire_at_ms > kMaxI64) return fail("timer.schedule fire_at_ms exceeds i64 range");
    receipt.kind = plan.kind;
    receipt.reference = plan.reference.value_or("timer.tick:" + context.attempt.request_digest);
    receipt.fire_at_ms = plan.fire_at_ms;
    receipt.payload = std::move(plan.payload);
    receipt.payload.insert_or_assign("fire_at_ms", CanonicalValue(static_cast<long long>(plan.fire_at_ms)));
    out.receipt = receipt_value(receipt);
  }
  auto tick = TESMAR_TRY(timer_observation_from_receipt(receipt));
  out.observations.push_back(std::move(tick));
  return EffectExecutionOutcome(std::move(out));
}

}  // namespace tesmar::shell::effects
