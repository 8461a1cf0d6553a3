#include "core/canonical/mapper_export.hpp"

#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::core::canonical {

void CanonicalMapperExport::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("observation_ref", observation_ref);
  w.member("mapper", mapper);
  w.key("atom_rows");
  w.begin_array();
  for (const CanonicalAtom& a : atom_rows) a.write_json(w);
  w.end_array();
  w.end_object();
}

std::string CanonicalMapperExport::to_json(json::Layout layout) const {
  json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

json::Value CanonicalMapperExport::to_json_value() const {
  json::Writer w = json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<std::string, CanonicalError> CanonicalMapperExport::canonical_bytes() const {
  // The writer works on in-memory records and cannot fail; the error alternative stays part of
  // the contract for callers.
  return to_json(json::Layout::Compact);
}

std::expected<std::string, CanonicalError> CanonicalMapperExport::mapper_output_digest() const {
  auto bytes = canonical_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  return digest::sha256_digest(*bytes);
}

std::expected<CanonicalMapperExport, json::Error> CanonicalMapperExport::from_json(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return from_json_value(*v);
}

std::expected<CanonicalMapperExport, json::Error> CanonicalMapperExport::from_json_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CanonicalMapperExport");
  if (!r) return std::unexpected(r.error());
  CanonicalMapperExport e;
  for (auto [key, out] : {std::pair{"version", &e.version}, std::pair{"observation_ref", &e.observation_ref},
                          std::pair{"mapper", &e.mapper}}) {
    auto s = r->string(key);
    if (!s) return std::unexpected(s.error());
    *out = std::move(*s);
  }
  auto rows = r->array("atom_rows");
  if (!rows) return std::unexpected(rows.error());
  for (const json::Value& av : **rows) {
    auto a = CanonicalAtom::from_json_value(av);
    if (!a) return std::unexpected(a.error());
    e.atom_rows.push_back(std::move(*a));
  }
  return e;
}

}  // namespace tesmar::core::canonical
