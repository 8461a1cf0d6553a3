// The request side of one `llm.complete` model turn. `LlmRequestEnvelope` is the identity of a
// model request (resource, provider, model, prompt bundle, world slice, projection, generation
// parameters, result kind, output schema): it is embedded in every capture, compared before a
// capture is stored, and its compact JSON, in declared member order, enters the request digest.
// `LlmWorldSlice` is the ordered list of facts shown to the model with its digest;
// `MaterializedLlmTurn` bundles envelope, slice and the materialized normalized request. This
// header fixes the records, their JSON forms and their digests; their builders are in turn.cpp.
// Reading order of the module: this header, response_records.hpp (what a provider answered and
// the capture that keeps it), capture_validation.hpp (the checks before a capture is stored),
// schema_validation.hpp (structured output), llm_error.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/llm/llm_error.hpp"
#include "shell/manifest/capability_config.hpp"

namespace tesmar::shell::llm {

using core::canonical::CanonicalValue;

inline constexpr std::string_view kDefaultProjectionEffectAdmission = "warn";

struct LlmContextProjectionImportReceipt {
  std::string name;
  std::string projection_id;
  std::string projection_digest;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  std::string dependency_mode;
  std::string declared_head;
  std::uint64_t source_available_head = 0;
  std::uint64_t lag_observations = 0;
  std::string freshness_status;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<LlmContextProjectionImportReceipt, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const LlmContextProjectionImportReceipt&, const LlmContextProjectionImportReceipt&) = default;
};

struct LlmContextProjectionReceipt {
  std::string projection_id;
  std::string projection_digest;
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  std::string effect_admission{kDefaultProjectionEffectAdmission};
  std::vector<LlmContextProjectionImportReceipt> imports;  // left out of the JSON when empty
  std::optional<std::string> actor_context_digest;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  CanonicalValue to_canonical_value() const;
  [[nodiscard]] static std::expected<LlmContextProjectionReceipt, core::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<LlmContextProjectionReceipt, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const LlmContextProjectionReceipt&, const LlmContextProjectionReceipt&) = default;
};

struct LlmRequestEnvelope {
  std::string model_ref;
  std::string provider_ref;
  std::string provider_model;
  std::string prompt_bundle_digest;  // carried from the normalized request, never recomputed
  std::string world_slice_digest;    // carried from the normalized request, never recomputed
  std::optional<LlmContextProjectionReceipt> model_context_projection;
  CanonicalValue generation_params = CanonicalValue::Object{};
  std::string result_observation_kind;
  std::optional<std::string> structured_output_schema_ref;

  // Members in declared order; absent optionals are left out, `generation_params` always written.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  [[nodiscard]] static std::expected<LlmRequestEnvelope, core::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<LlmRequestEnvelope, core::json::Error> from_json_value(const core::json::Value& v);

  // The envelope of a normalized request bound to a model resource (turn.cpp).
  [[nodiscard]] static std::expected<LlmRequestEnvelope, LlmError> from_prepared_request(
      const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
      const CanonicalValue& normalized_request);

  friend bool operator==(const LlmRequestEnvelope&, const LlmRequestEnvelope&) = default;
};

struct LlmWorldSliceFact {
  std::string fact_id;
  std::string relation;
  CanonicalValue value;

  void write_json(core::json::Writer& w) const;
  friend bool operator==(const LlmWorldSliceFact&, const LlmWorldSliceFact&) = default;
};

// The facts a model turn shows the model. Their order is part of the value: `digest` is always
// "sha256:" over the compact JSON of `facts` in their present order (no tag, no prefix).
struct LlmWorldSlice {
  std::vector<LlmWorldSliceFact> facts;
  std::string digest;

  // Every fact whose relation does not start with "intent.", sorted stably by relation and fact
  // id (bytes), the first of consecutive equal fact ids kept.
  [[nodiscard]] static std::expected<LlmWorldSlice, LlmError> from_facts(
      const std::vector<evaluator::MaterializedFact>& facts);
  // The slice of exactly these facts, in this order.
  static LlmWorldSlice of(std::vector<LlmWorldSliceFact> facts);
  static std::string digest_of(const std::vector<LlmWorldSliceFact>& facts);
  // The array of fact objects; equal, as canonical text, to the digested text.
  CanonicalValue to_canonical_value() const;
  friend bool operator==(const LlmWorldSlice&, const LlmWorldSlice&) = default;
};

// One fully determined model turn. Invariants: `request.world_slice_digest` is
// `world_slice.digest`; `request.prompt_bundle_digest` is the `prompt_bundle_digest` member of
// `normalized_request`, which is always an object.
struct MaterializedLlmTurn {
  LlmRequestEnvelope request;
  LlmWorldSlice world_slice;
  CanonicalValue normalized_request;

  // Admission: fills the members only materialization may write into the planned request.
  [[nodiscard]] static std::expected<MaterializedLlmTurn, LlmError> from_planned_request_with_projection(
      const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
      std::string_view prompt_bundle_digest, const CanonicalValue& planned_request,
      const std::vector<evaluator::MaterializedFact>& facts,
      const std::optional<LlmContextProjectionReceipt>& projection_receipt);
  // Execution: rebuilds the turn from the stored normalized request, verifying the slice digest.
  [[nodiscard]] static std::expected<MaterializedLlmTurn, LlmError> from_normalized_request(
      const capabilities::ResolvedIntentCapabilityBinding& binding, const manifest::TesmarResourceConfig& resources,
      const CanonicalValue& normalized_request);

  friend bool operator==(const MaterializedLlmTurn&, const MaterializedLlmTurn&) = default;
};

}  // namespace tesmar::shell::llm
