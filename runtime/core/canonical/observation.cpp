#include "core/canonical/observation.hpp"

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::core::canonical {

void Observation::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("kind", kind);
  w.member("payload", payload);
  w.member("ref", ref);
  w.member("observed_at", observed_at);
  w.member("source", source);
  w.end_object();
}

std::string Observation::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value Observation::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<Observation, json::Error> Observation::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

std::expected<Observation, json::Error> Observation::from_json_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct Observation");
  if (!r) return std::unexpected(r.error());
  Observation o;
  auto kind = r->string("kind");
  if (!kind) return std::unexpected(kind.error());
  o.kind = std::move(*kind);
  auto payload = r->string("payload");
  if (!payload) return std::unexpected(payload.error());
  o.payload = std::move(*payload);
  auto ref = r->string("ref");
  if (!ref) return std::unexpected(ref.error());
  o.ref = std::move(*ref);
  // "timestamp" is an alias of "observed_at"; giving both is a duplicate of "observed_at".
  const json::Value* at = r->find("observed_at");
  const json::Value* alias = r->find("timestamp");
  if (at && alias) return std::unexpected(json::duplicate_field("observed_at"));
  if (!at) at = alias;
  if (at) {
    auto s = json::read_string(*at);
    if (!s) return std::unexpected(s.error());
    o.observed_at = std::move(*s);
  }
  auto source = r->string("source");
  if (!source) return std::unexpected(source.error());
  o.source = std::move(*source);
  return o;
}

}  // namespace tesmar::core::canonical
