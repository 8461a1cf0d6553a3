#include "shell/runtime_api/runtime_projection.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::runtime_api {
namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"observation", "fact", "intent", "effect"};

std::expected<RuntimeProjectionRecordKind, json::Error> kind_from_json_value(const json::Value& v) {
  std::string_view text;
  if (v.is_string()) {
    text = v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null()) {
    text = v.as_object().begin()->first;
  } else {
    return std::unexpected(json::invalid_type(v, "enum RuntimeProjectionRecordKind"));
  }
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) return static_cast<RuntimeProjectionRecordKind>(i);
  }
  return std::unexpected(json::unknown_variant(text, {"observation", "fact", "intent", "effect"}));
}

}  // namespace

std::string_view kind_name(RuntimeProjectionRecordKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void RuntimeProjectionRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("stable_id", stable_id);
  w.member("record_kind", std::string(kind_name(record_kind)));
  w.member("evaluator_digest", evaluator_digest);
  w.key("observation_head");
  w.unsigned_integer(observation_head);
  w.key("payload");
  w.value(payload);
  w.end_object();
}

std::string RuntimeProjectionRecord::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value RuntimeProjectionRecord::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<RuntimeProjectionRecord, json::Error> RuntimeProjectionRecord::from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return from_json_value(*value);
}

std::expected<RuntimeProjectionRecord, json::Error> RuntimeProjectionRecord::from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct RuntimeProjectionRecord");
  if (!r) return std::unexpected(std::move(r.error()));
  RuntimeProjectionRecord out;
  auto stable_id = r->string("stable_id");
  if (!stable_id) return std::unexpected(std::move(stable_id.error()));
  out.stable_id = std::move(*stable_id);
  auto kind_value = r->required("record_kind");
  if (!kind_value) return std::unexpected(std::move(kind_value.error()));
  auto kind = kind_from_json_value(**kind_value);
  if (!kind) return std::unexpected(std::move(kind.error()));
  out.record_kind = *kind;
  auto digest = r->string("evaluator_digest");
  if (!digest) return std::unexpected(std::move(digest.error()));
  out.evaluator_digest = std::move(*digest);
  auto head = r->u64("observation_head");
  if (!head) return std::unexpected(std::move(head.error()));
  out.observation_head = *head;
  auto payload = r->required("payload");
  if (!payload) return std::unexpected(std::move(payload.error()));
  out.payload = **payload;
  return out;
}

}  // namespace tesmar::shell::runtime_api
