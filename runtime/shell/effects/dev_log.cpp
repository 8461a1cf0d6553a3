#include "shell/effects/dev_log.hpp"

#include <cstdio>

#include "shell/effects/field_readers.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/error.hpp"

namespace tesmar::shell::effects {
namespace {

EffectDriverError fail(std::string message) { return EffectDriverError{std::move(message)}; }

std::string render(const DevLogRequestPlan& plan) {
  std::string line = "log.dev[" + plan.level + "] " + plan.message;
  if (!plan.fields.empty()) line += " " + CanonicalValue(plan.fields).to_json();
  return line;
}

}  // namespace

CanonicalValue DevLogRequestPlan::to_canonical() const {
  CanonicalValue::Object out;
  out.emplace("message", CanonicalValue(message));
  out.emplace("level", CanonicalValue(level));
  if (!fields.empty()) out.emplace("fields", CanonicalValue(fields));
  return CanonicalValue(std::move(out));
}

std::expected<DevLogRequestPlan, EffectDriverError> DevLogRequestPlan::from_canonical(const CanonicalValue& value) {
  auto decode_failure = [](std::string_view why) {
    return std::unexpected(EffectDriverError{"failed to decode log.dev normalized_request: " + std::string(why)});
  };
  if (value.kind() != CanonicalValue::Kind::Object) return decode_failure("expected struct DevLogRequestPlan");
  const auto& o = value.as_object();
  DevLogRequestPlan plan;
  for (std::string_view key : {"message", "level"}) {
    auto it = o.find(key);
    if (it == o.end()) return decode_failure("missing field `" + std::string(key) + "`");
    if (it->second.kind() != CanonicalValue::Kind::String)
      return decode_failure("invalid type for `" + std::string(key) + "`, expected a string");
    (key == "message" ? plan.message : plan.level) = it->second.as_string();
  }
  if (auto it = o.find("fields"); it != o.end() && !it->second.is_null()) {
    if (it->second.kind() != CanonicalValue::Kind::Object)
      return decode_failure("invalid type for `fields`, expected a map");
    plan.fields = it->second.as_object();
  }
  return plan;
}

DevLogEffectRunner::DevLogEffectRunner()
    : DevLogEffectRunner([](std::string line) {
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }) {}

std::expected<PreparedEffectRequest, EffectDriverError> DevLogEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  if (context.binding.capability != manifest::TesmarEffectCapability::LogDev)
    return std::unexpected(fail("log.dev effect runner requires capability = log.dev"));
  const CanonicalValue& value = context.intent.value;
  if (value.kind() != CanonicalValue::Kind::Object)
    return std::unexpected(fail("log.dev request payload must be an object"));
  const auto& object = value.as_object();
  DevLogRequestPlan plan;
  auto message = TESMAR_TRY(object_required_string(object, "intent.value.message"));
  plan.message = std::move(message);
  auto level = TESMAR_TRY(object_optional_string(object, "intent.value.level"));
  plan.level = level.value_or("info");
  auto fields = TESMAR_TRY(object_optional_object(object, "intent.value.fields"));
  plan.fields = std::move(fields);

  PreparedEffectRequest out;
  out.normalized_request = plan.to_canonical();
  out.retry_class = ledger::EffectRetryClass::SafeAutoRetry;
  return out;
}

std::expected<EffectExecutionOutcome, EffectDriverError> DevLogEffectRunner::execute(
    EffectDispatchContext& context) const {
  auto stored = ledger::effect_receipt_for_request_digest(context.store, manifest::TesmarEffectCapability::LogDev,
                                                          context.attempt.request_digest);
  if (!stored) return std::unexpected(fail("failed to load log.dev replay receipt: " + store::message(stored.error())));
  if (*stored) {
    EffectSucceeded replayed;
    replayed.receipt = std::move(**stored);
    return EffectExecutionOutcome(std::move(replayed));
  }
  auto plan = TESMAR_TRY(DevLogRequestPlan::from_canonical(context.attempt.normalized_request));
  std::string line = render(plan);
  (*sink_)(line);

  CanonicalValue::Object receipt;
  receipt.emplace("message", CanonicalValue(plan.message));
  receipt.emplace("level", CanonicalValue(plan.level));
  receipt.emplace("logged_at", CanonicalValue(context.executed_at));
  receipt.emplace("rendered", CanonicalValue(std::move(line)));
  if (!plan.fields.empty()) receipt.emplace("fields", CanonicalValue(plan.fields));
  EffectSucceeded out;
  out.receipt = CanonicalValue(std::move(receipt));
  return EffectExecutionOutcome(std::move(out));
}

}  // namespace tesmar::shell::effects
