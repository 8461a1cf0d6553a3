#include "shell/llm/request_records.hpp"

#include <algorithm>
#include <utility>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "shell/llm/record_reading.hpp"

namespace tesmar::shell::llm {
namespace {

namespace json = core::json;

constexpr std::string_view kImportMembers[] = {
    "name",
    "projection_id",
    "projection_digest",
    "lineage_id",
    "evaluator_digest",
    "committed_head",
    "dependency_mode",
    "declared_head",
    "source_available_head",
    "lag_observations",
    "freshness_status",
};
constexpr std::string_view kReceiptMembers[] = {
    "projection_id",  "projection_digest", "lineage_id", "evaluator_digest",
    "committed_head", "effect_admission",  "imports",    "actor_context_digest",
};
constexpr std::string_view kEnvelopeMembers[] = {
    "model_ref",
    "provider_ref",
    "provider_model",
    "prompt_bundle_digest",
    "world_slice_digest",
    "model_context_projection",
    "generation_params",
    "result_observation_kind",
    "structured_output_schema_ref",
};

template <typename T>
std::string text_of(const T& record, json::Layout layout) {
  json::Writer w(layout);
  record.write_json(w);
  return w.take_text();
}

template <typename T>
json::Value value_of(const T& record) {
  auto w = json::Writer::tree();
  record.write_json(w);
  return w.take_value();
}

// Absent or null: the default; otherwise a string.
std::expected<std::string, json::Error> string_or(const detail::Record& r, std::string_view key,
                                                  std::string_view fallback) {
  auto v = r.optional_string(key);
  if (!v) return std::unexpected(v.error());
  return v->value_or(std::string(fallback));
}

std::expected<std::uint64_t, json::Error> u64_or_zero(const detail::Record& r, std::string_view key) {
  auto v = r.optional_u64(key);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}

}  // namespace

// ---- import receipt --------------------------------------------------------------------------

void LlmContextProjectionImportReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.member("projection_id", projection_id);
  w.member("projection_digest", projection_digest);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("dependency_mode", dependency_mode);
  w.member("declared_head", declared_head);
  w.key("source_available_head");
  w.unsigned_integer(source_available_head);
  w.key("lag_observations");
  w.unsigned_integer(lag_observations);
  w.member("freshness_status", freshness_status);
  w.end_object();
}

std::expected<LlmContextProjectionImportReceipt, json::Error> LlmContextProjectionImportReceipt::from_json_value(
    const json::Value& v) {
  constexpr std::string_view kName = "struct LlmContextProjectionImportReceipt";
  auto r = detail::Record::open(v, kName, kImportMembers);
  if (!r) return std::unexpected(r.error());
  LlmContextProjectionImportReceipt out;
  out.name = TESMAR_TRY(r->string("name"));
  out.projection_id = TESMAR_TRY(r->string("projection_id"));
  out.projection_digest = TESMAR_TRY(r->string("projection_digest"));
  out.lineage_id = TESMAR_TRY(r->string("lineage_id"));
  out.evaluator_digest = TESMAR_TRY(r->string("evaluator_digest"));
  out.committed_head = TESMAR_TRY(r->u64("committed_head"));
  out.dependency_mode = TESMAR_TRY(r->string("dependency_mode"));
  out.declared_head = TESMAR_TRY(string_or(*r, "declared_head", ""));
  out.source_available_head = TESMAR_TRY(u64_or_zero(*r, "source_available_head"));
  out.lag_observations = TESMAR_TRY(u64_or_zero(*r, "lag_observations"));
  out.freshness_status = TESMAR_TRY(string_or(*r, "freshness_status", ""));
  return out;
}

// ---- projection receipt ----------------------------------------------------------------------

void LlmContextProjectionReceipt::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("projection_id", projection_id);
  w.member("projection_digest", projection_digest);
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("effect_admission", effect_admission);
  if (!imports.empty()) {
    w.key("imports");
    w.begin_array();
    for (const auto& i : imports) i.write_json(w);
    w.end_array();
  }
  if (actor_context_digest) w.member("actor_context_digest", *actor_context_digest);
  w.end_object();
}

std::string LlmContextProjectionReceipt::to_json(json::Layout layout) const { return text_of(*this, layout); }
json::Value LlmContextProjectionReceipt::to_json_value() const { return value_of(*this); }
CanonicalValue LlmContextProjectionReceipt::to_canonical_value() const {
  return CanonicalValue::from_json_value(to_json_value());
}

std::expected<LlmContextProjectionReceipt, json::Error> LlmContextProjectionReceipt::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

std::expected<LlmContextProjectionReceipt, json::Error> LlmContextProjectionReceipt::from_json_value(
    const json::Value& v) {
  constexpr std::string_view kName = "struct LlmContextProjectionReceipt";
  auto r = detail::Record::open(v, kName, kReceiptMembers);
  if (!r) return std::unexpected(r.error());
  LlmContextProjectionReceipt out;
  out.projection_id = TESMAR_TRY(r->string("projection_id"));
  out.projection_digest = TESMAR_TRY(r->string("projection_digest"));
  out.lineage_id = TESMAR_TRY(r->string("lineage_id"));
  out.evaluator_digest = TESMAR_TRY(r->string("evaluator_digest"));
  out.committed_head = TESMAR_TRY(r->u64("committed_head"));
  out.effect_admission = TESMAR_TRY(string_or(*r, "effect_admission", kDefaultProjectionEffectAdmission));
  if (const json::Value* imports = r->find("imports"); imports != nullptr && !imports->is_null()) {
    if (!imports->is_array()) return std::unexpected(json::invalid_type(*imports, "a sequence"));
    for (const auto& i : imports->as_array()) {
      LlmContextProjectionImportReceipt receipt;
      receipt = TESMAR_TRY(LlmContextProjectionImportReceipt::from_json_value(i));
      out.imports.push_back(std::move(receipt));
    }
  }
  out.actor_context_digest = TESMAR_TRY(r->optional_string("actor_context_digest"));
  return out;
}

// ---- request envelope ------------------------------------------------------------------------

void LlmRequestEnvelope::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("model_ref", model_ref);
  w.member("provider_ref", provider_ref);
  w.member("provider_model", provider_model);
  w.member("prompt_bundle_digest", prompt_bundle_digest);
  w.member("world_slice_digest", world_slice_digest);
  if (model_context_projection) {
    w.key("model_context_projection");
    model_context_projection->write_json(w);
  }
  w.key("generation_params");
  generation_params.write_json(w);
  w.member("result_observation_kind", result_observation_kind);
  if (structured_output_schema_ref) w.member("structured_output_schema_ref", *structured_output_schema_ref);
  w.end_object();
}

std::string LlmRequestEnvelope::to_json(json::Layout layout) const { return text_of(*this, layout); }
json::Value LlmRequestEnvelope::to_json_value() const { return value_of(*this); }

std::expected<LlmRequestEnvelope, json::Error> LlmRequestEnvelope::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

std::expected<LlmRequestEnvelope, json::Error> LlmRequestEnvelope::from_json_value(const json::Value& v) {
  constexpr std::string_view kName = "struct LlmRequestEnvelope";
  auto r = detail::Record::open(v, kName, kEnvelopeMembers);
  if (!r) return std::unexpected(r.error());
  LlmRequestEnvelope out;
  out.model_ref = TESMAR_TRY(r->string("model_ref"));
  out.provider_ref = TESMAR_TRY(r->string("provider_ref"));
  out.provider_model = TESMAR_TRY(r->string("provider_model"));
  out.prompt_bundle_digest = TESMAR_TRY(r->string("prompt_bundle_digest"));
  out.world_slice_digest = TESMAR_TRY(r->string("world_slice_digest"));
  if (const json::Value* p = r->find("model_context_projection"); p != nullptr && !p->is_null()) {
    out.model_context_projection = TESMAR_TRY(LlmContextProjectionReceipt::from_json_value(*p));
  }
  const json::Value* params = nullptr;
  params = TESMAR_TRY(r->required("generation_params"));
  out.generation_params = CanonicalValue::from_json_value(*params);
  out.result_observation_kind = TESMAR_TRY(r->string("result_observation_kind"));
  out.structured_output_schema_ref = TESMAR_TRY(r->optional_string("structured_output_schema_ref"));
  return out;
}

// ---- world slice -----------------------------------------------------------------------------

void LlmWorldSliceFact::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("fact_id", fact_id);
  w.member("relation", relation);
  w.key("value");
  value.write_json(w);
  w.end_object();
}

std::string LlmWorldSlice::digest_of(const std::vector<LlmWorldSliceFact>& facts) {
  // The members are written in byte order, so this text is also the canonical text of the
  // slice's canonical value.
  json::Writer w;
  w.begin_array();
  for (const auto& f : facts) f.write_json(w);
  w.end_array();
  return core::digest::sha256_digest(w.take_text());
}

LlmWorldSlice LlmWorldSlice::of(std::vector<LlmWorldSliceFact> facts) {
  LlmWorldSlice slice;
  slice.digest = digest_of(facts);
  slice.facts = std::move(facts);
  return slice;
}

std::expected<LlmWorldSlice, LlmError> LlmWorldSlice::from_facts(
    const std::vector<evaluator::MaterializedFact>& facts) {
  std::vector<LlmWorldSliceFact> kept;
  for (const auto& f : facts) {
    if (f.relation.starts_with("intent.")) continue;
    kept.push_back(LlmWorldSliceFact{f.fact_id, f.relation, f.value});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const LlmWorldSliceFact& a, const LlmWorldSliceFact& b) {
    if (a.relation != b.relation) return a.relation < b.relation;
    return a.fact_id < b.fact_id;
  });
  auto last = std::unique(kept.begin(), kept.end(), [](const LlmWorldSliceFact& a, const LlmWorldSliceFact& b) {
    return a.fact_id == b.fact_id;
  });
  kept.erase(last, kept.end());
  return of(std::move(kept));
}

CanonicalValue LlmWorldSlice::to_canonical_value() const {
  CanonicalValue::Array items;
  items.reserve(facts.size());
  for (const auto& f : facts) {
    CanonicalValue::Object o;
    o.emplace("fact_id", f.fact_id);
    o.emplace("relation", f.relation);
    o.emplace("value", f.value);
    items.emplace_back(std::move(o));
  }
  return CanonicalValue(std::move(items));
}

}  // namespace tesmar::shell::llm
