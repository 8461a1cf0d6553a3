// Materialization of a model turn: the request envelope of a bound normalized request, the world
// slice of the evaluated facts, and the two entry points of the intent lifecycle (admission of a
// planned request, rebuilding at execution with the world-slice digest verified).
#include <utility>

#include "shell/llm/field_readers.hpp"
#include "shell/llm/request_records.hpp"

namespace tesmar::shell::llm {
namespace {

constexpr std::string_view kReservedMembers[] = {"prompt_bundle_digest", "world_slice", "world_slice_digest",
                                                 "model_context_projection"};

LlmError error(std::string text) { return LlmError{std::move(text)}; }

}  // namespace

std::expected<LlmRequestEnvelope, LlmError> LlmRequestEnvelope::from_prepared_request(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
    const CanonicalValue& normalized_request) {
  if (!binding.resource) return std::unexpected(error("llm.complete requires a bound model resource"));
  const std::string& name = *binding.resource;
  if (auto ok = validate_non_blank("binding.resource", name); !ok) return std::unexpected(ok.error());
  auto found = resources.model.find(name);
  if (found == resources.model.end()) {
    return std::unexpected(error("resources.model." + name + " must be configured for llm.complete"));
  }
  const manifest::TesmarModelResourceConfig& resource = found->second;
  const std::string prefix = "resources.model." + name;
  if (auto replay = manifest::parse_provider_replay_mode(prefix + ".replay", resource.replay); !replay) {
    return std::unexpected(error(replay.error()));
  }
  LlmRequestEnvelope envelope;
  envelope.model_ref = name;
  auto provider = required_string(prefix + ".provider", resource.provider);
  if (!provider) return std::unexpected(provider.error());
  envelope.provider_ref = std::move(*provider);
  auto model = required_string(prefix + ".model", resource.model);
  if (!model) return std::unexpected(model.error());
  envelope.provider_model = std::move(*model);
  if (!binding.result_kind) {
    return std::unexpected(
        error("llm.complete requires a bound result_observation_kind on the resolved intent binding"));
  }
  if (auto ok = validate_non_blank("binding.result_kind", *binding.result_kind); !ok) {
    return std::unexpected(ok.error());
  }
  if (normalized_request.kind() != CanonicalValue::Kind::Object) {
    return std::unexpected(error("llm.complete normalized_request must be an object"));
  }
  const CanonicalValue::Object& object = normalized_request.as_object();
  auto bundle_digest = object_required_string(object, "normalized_request.prompt_bundle_digest");
  if (!bundle_digest) return std::unexpected(bundle_digest.error());
  envelope.prompt_bundle_digest = std::move(*bundle_digest);
  auto slice_digest = object_required_string(object, "normalized_request.world_slice_digest");
  if (!slice_digest) return std::unexpected(slice_digest.error());
  envelope.world_slice_digest = std::move(*slice_digest);
  if (auto p = object.find("model_context_projection"); p != object.end()) {
    auto receipt = decode_canonical_value(p->second);
    if (!receipt) return std::unexpected(receipt.error());
    envelope.model_context_projection = std::move(*receipt);
  }
  if (auto p = object.find("generation_params"); p != object.end()) {
    if (p->second.kind() != CanonicalValue::Kind::Object) {
      return std::unexpected(error("normalized_request.generation_params must be an object"));
    }
    envelope.generation_params = p->second;
  }
  auto requested_schema = object_optional_string(object);
  if (!requested_schema) return std::unexpected(requested_schema.error());
  if (!resource.schema) {
    envelope.structured_output_schema_ref = std::move(*requested_schema);
  } else {
    if (auto ok = validate_non_blank(prefix + ".schema", *resource.schema); !ok) return std::unexpected(ok.error());
    if (*requested_schema && **requested_schema != *resource.schema) {
      return std::unexpected(error("normalized_request.structured_output_schema_ref '" + **requested_schema +
                                   "' does not match " + prefix + ".schema '" + *resource.schema + "'"));
    }
    envelope.structured_output_schema_ref = *resource.schema;
  }
  envelope.result_observation_kind = *binding.result_kind;
  return envelope;
}

std::expected<MaterializedLlmTurn, LlmError> MaterializedLlmTurn::from_planned_request_with_projection(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
    std::string_view prompt_bundle_digest, const CanonicalValue& planned_request,
    const std::vector<evaluator::MaterializedFact>& facts,
    const std::optional<LlmContextProjectionReceipt>& projection_receipt) {
  if (planned_request.kind() != CanonicalValue::Kind::Object) {
    return std::unexpected(error("llm.complete normalized_request must be an object"));
  }
  CanonicalValue::Object members = planned_request.as_object();
  for (std::string_view reserved : kReservedMembers) {
    if (members.contains(reserved)) {
      return std::unexpected(
          error("llm.complete normalized_request reserves '" + std::string(reserved) + "' for shell materialization"));
    }
  }
  auto slice = LlmWorldSlice::from_facts(facts);
  if (!slice) return std::unexpected(slice.error());
  members.insert_or_assign("prompt_bundle_digest", CanonicalValue(prompt_bundle_digest));
  members.insert_or_assign("world_slice_digest", CanonicalValue(slice->digest));
  members.insert_or_assign("world_slice", slice->to_canonical_value());
  if (projection_receipt)
    members.insert_or_assign("model_context_projection", projection_receipt->to_canonical_value());
  CanonicalValue normalized(std::move(members));
  auto envelope = LlmRequestEnvelope::from_prepared_request(binding, resources, normalized);
  if (!envelope) return std::unexpected(envelope.error());
  return MaterializedLlmTurn{std::move(*envelope), std::move(*slice), std::move(normalized)};
}

std::expected<MaterializedLlmTurn, LlmError> MaterializedLlmTurn::from_normalized_request(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
    const CanonicalValue& normalized_request) {
  auto envelope = LlmRequestEnvelope::from_prepared_request(binding, resources, normalized_request);
  if (!envelope) return std::unexpected(envelope.error());
  const CanonicalValue::Object& object = normalized_request.as_object();
  auto stored = object.find("world_slice");
  if (stored == object.end()) return std::unexpected(error("normalized_request.world_slice must be present"));
  if (stored->second.kind() != CanonicalValue::Kind::Array) {
    return std::unexpected(error("normalized_request.world_slice must be an array"));
  }
  std::vector<LlmWorldSliceFact> facts;
  const auto& items = stored->second.as_array();
  facts.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string path = "normalized_request.world_slice[" + std::to_string(i) + "]";
    if (items[i].kind() != CanonicalValue::Kind::Object) return std::unexpected(error(path + " must be an object"));
    const auto& fact = items[i].as_object();
    auto fact_id = object_required_string(fact, path + ".fact_id");
    if (!fact_id) return std::unexpected(fact_id.error());
    auto relation = object_required_string(fact, path + ".relation");
    if (!relation) return std::unexpected(relation.error());
    auto value = fact.find("value");
    if (value == fact.end()) return std::unexpected(error(path + ".value must be present"));
    facts.push_back(LlmWorldSliceFact{std::move(*fact_id), std::move(*relation), value->second});
  }
  LlmWorldSlice slice = LlmWorldSlice::of(std::move(facts));
  if (slice.digest != envelope->world_slice_digest) {
    return std::unexpected(error("normalized_request.world_slice digest '" + slice.digest +
                                 "' does not match normalized_request.world_slice_digest '" +
                                 envelope->world_slice_digest + "'"));
  }
  return MaterializedLlmTurn{std::move(*envelope), std::move(slice), normalized_request};
}

}  // namespace tesmar::shell::llm
