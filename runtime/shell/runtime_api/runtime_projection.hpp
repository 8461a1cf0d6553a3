// Runtime projection records: one item (an observation, fact, intent or effect) that an evaluator
// projects out of a lineage at a head, with a stable id, the evaluator digest that produced it and
// a free-form payload. The unit in which evaluator outputs are exchanged and compared across the
// sandbox boundary: the sandboxed evaluator module returns a list of them, and the host builds the
// same list from an in-process evaluation and digests it. Only the record and its JSON form here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::runtime_api {

namespace json = core::json;

enum class RuntimeProjectionRecordKind { Observation, Fact, Intent, Effect };
// "observation", "fact", "intent", "effect".
std::string_view kind_name(RuntimeProjectionRecordKind kind);

struct RuntimeProjectionRecord {
  std::string stable_id;
  RuntimeProjectionRecordKind record_kind = RuntimeProjectionRecordKind::Observation;
  std::string evaluator_digest;
  std::uint64_t observation_head = 0;
  json::Value payload;
  friend bool operator==(const RuntimeProjectionRecord&, const RuntimeProjectionRecord&) = default;

  // Keys in declaration order (the form that is digested).
  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  // A value tree: its object keeps keys in byte order, so written out later they appear sorted.
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<RuntimeProjectionRecord, json::Error> from_json(std::string_view text);
  // All five keys are required; `record_kind` is read from its text or from an object whose one
  // key is that text with a null value.
  [[nodiscard]] static std::expected<RuntimeProjectionRecord, json::Error> from_json_value(const json::Value& value);
};

}  // namespace tesmar::shell::runtime_api
