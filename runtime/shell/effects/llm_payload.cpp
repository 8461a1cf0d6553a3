#include "shell/effects/llm_payload.hpp"

#include <string_view>

namespace tesmar::shell::effects {

namespace json = core::json;

json::Value llm_user_payload_json(const core::canonical::CanonicalValue& normalized_request,
                                  const llm::LlmWorldSlice& world_slice) {
  json::Value arguments = normalized_request.to_json_value();
  if (arguments.is_object()) {
    for (std::string_view member : {"generation_params", "prompt_bundle_digest", "world_slice_digest", "world_slice"}) {
      auto& object = arguments.as_object();
      if (auto it = object.find(member); it != object.end()) object.erase(it);
    }
  }
  json::Array facts;
  facts.reserve(world_slice.facts.size());
  for (const auto& f : world_slice.facts) {
    facts.emplace_back(json::Object{{"fact_id", json::Value(f.fact_id)},
                                    {"relation", json::Value(f.relation)},
                                    {"value", f.value.to_json_value()}});
  }
  return json::Value(
      json::Object{{"request_arguments", std::move(arguments)}, {"world_slice", json::Value(std::move(facts))}});
}

std::expected<void, EffectDriverError> merge_generation_params(
    json::Object& body, const core::canonical::CanonicalValue& generation_params) {
  if (generation_params.kind() != core::canonical::CanonicalValue::Kind::Object) {
    return std::unexpected(EffectDriverError{"llm.complete generation_params must be an object"});
  }
  for (const auto& [key, value] : generation_params.as_object()) body.insert_or_assign(key, value.to_json_value());
  return {};
}

}  // namespace tesmar::shell::effects
