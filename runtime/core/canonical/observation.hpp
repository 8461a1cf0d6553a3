// One observation as the mappers, the store and replay see it: five texts, the payload being
// the whole payload document held as JSON text. Written with its keys in declaration order;
// read strictly ("timestamp" is accepted as another name for "observed_at").
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::core::canonical {

struct Observation {
  std::string kind;
  std::string payload;  // JSON text of the payload document
  std::string ref;
  std::string observed_at;  // timestamp text; empty when the source had none
  std::string source;

  friend bool operator==(const Observation&, const Observation&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<Observation, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<Observation, json::Error> from_json_value(const json::Value& v);
};

}  // namespace tesmar::core::canonical
