#include "core/canonical/atom.hpp"

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::core::canonical {
namespace {

template <class R>
std::string text_of(const R& r, json::Layout layout) {
  json::Writer w(layout);
  r.write_json(w);
  return w.take_text();
}

template <class R>
json::Value tree_of(const R& r) {
  json::Writer w = json::Writer::tree();
  r.write_json(w);
  return w.take_value();
}

template <class R>
std::expected<R, json::Error> parse_record(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return R::from_json_value(*v);
}

}  // namespace

std::string_view relay_namespace_name(MapperRelayNamespace ns) {
  return ns == MapperRelayNamespace::Candidate ? "candidate" : "proposal";
}

std::expected<MapperRelayNamespace, json::Error> relay_namespace_from_json_value(const json::Value& v) {
  // Either the bare name or an object with the name as its single key and null as its value.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.as_string();
  } else if (v.is_object() && v.as_object().size() == 1 && v.as_object().begin()->second.is_null()) {
    name = &v.as_object().begin()->first;
  } else {
    return std::unexpected(json::invalid_type(v, "enum MapperRelayNamespace"));
  }
  if (*name == "candidate") return MapperRelayNamespace::Candidate;
  if (*name == "proposal") return MapperRelayNamespace::Proposal;
  return std::unexpected(json::unknown_variant(*name, {"candidate", "proposal"}));
}

// AtomRowDiscriminator

void AtomRowDiscriminator::write_json(json::Writer& w) const {
  w.begin_object();
  if (kind == Kind::Ordinal) {
    w.member("kind", "ordinal");
    w.key("ordinal");
    w.unsigned_integer(ordinal);
  } else {
    w.member("kind", "source_key");
    w.member("source_key", source_key);
  }
  w.end_object();
}

std::string AtomRowDiscriminator::to_json(json::Layout layout) const { return text_of(*this, layout); }
json::Value AtomRowDiscriminator::to_json_value() const { return tree_of(*this); }
std::expected<AtomRowDiscriminator, json::Error> AtomRowDiscriminator::from_json(std::string_view text) {
  return parse_record<AtomRowDiscriminator>(text);
}

std::expected<AtomRowDiscriminator, json::Error> AtomRowDiscriminator::from_json_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "internally tagged enum AtomRowDiscriminator");
  if (!r) return std::unexpected(r.error());
  auto tag = r->string("kind");
  if (!tag) return std::unexpected(tag.error());
  if (*tag == "ordinal") {
    auto n = r->u64("ordinal");
    if (!n) return std::unexpected(n.error());
    return of_ordinal(*n);
  }
  if (*tag == "source_key") {
    auto k = r->string("source_key");
    if (!k) return std::unexpected(k.error());
    return of_source_key(std::move(*k));
  }
  return std::unexpected(json::unknown_variant(*tag, {"ordinal", "source_key"}));
}

// CanonicalAtomField

void CanonicalAtomField::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.key("ordinal");
  w.unsigned_integer(ordinal);
  w.key("value");
  value.write_json(w);
  w.member("field_cell_id", field_cell_id);
  w.end_object();
}

std::string CanonicalAtomField::to_json(json::Layout layout) const { return text_of(*this, layout); }
json::Value CanonicalAtomField::to_json_value() const { return tree_of(*this); }
std::expected<CanonicalAtomField, json::Error> CanonicalAtomField::from_json(std::string_view text) {
  return parse_record<CanonicalAtomField>(text);
}

std::expected<CanonicalAtomField, json::Error> CanonicalAtomField::from_json_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CanonicalAtomField");
  if (!r) return std::unexpected(r.error());
  CanonicalAtomField f;
  auto name = r->string("name");
  if (!name) return std::unexpected(name.error());
  f.name = std::move(*name);
  auto ordinal = r->u64("ordinal");
  if (!ordinal) return std::unexpected(ordinal.error());
  f.ordinal = *ordinal;
  auto value = r->required("value");
  if (!value) return std::unexpected(value.error());
  f.value = CanonicalValue::from_json_value(**value);
  auto cell = r->string("field_cell_id");
  if (!cell) return std::unexpected(cell.error());
  f.field_cell_id = std::move(*cell);
  return f;
}

// CanonicalAtom

void CanonicalAtom::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("observation_ref", observation_ref);
  w.member("mapper", mapper);
  w.member("relation", relation);
  w.member("atom_id", atom_id);
  w.key("row_discriminator");
  row_discriminator.write_json(w);
  w.key("fields");
  w.begin_array();
  for (const CanonicalAtomField& f : fields) f.write_json(w);
  w.end_array();
  if (relay_namespace) w.member("relay_namespace", relay_namespace_name(*relay_namespace));
  w.end_object();
}

std::string CanonicalAtom::to_json(json::Layout layout) const { return text_of(*this, layout); }
json::Value CanonicalAtom::to_json_value() const { return tree_of(*this); }
std::expected<CanonicalAtom, json::Error> CanonicalAtom::from_json(std::string_view text) {
  return parse_record<CanonicalAtom>(text);
}

std::expected<CanonicalAtom, json::Error> CanonicalAtom::from_json_value(const json::Value& v) {
  auto r = json::RecordReader::open(v, "struct CanonicalAtom");
  if (!r) return std::unexpected(r.error());
  CanonicalAtom a;
  for (auto [key, out] : {std::pair{"observation_ref", &a.observation_ref}, std::pair{"mapper", &a.mapper},
                          std::pair{"relation", &a.relation}, std::pair{"atom_id", &a.atom_id}}) {
    auto s = r->string(key);
    if (!s) return std::unexpected(s.error());
    *out = std::move(*s);
  }
  auto disc = r->required("row_discriminator");
  if (!disc) return std::unexpected(disc.error());
  auto d = AtomRowDiscriminator::from_json_value(**disc);
  if (!d) return std::unexpected(d.error());
  a.row_discriminator = std::move(*d);
  auto fields = r->array("fields");
  if (!fields) return std::unexpected(fields.error());
  for (const json::Value& fv : **fields) {
    auto f = CanonicalAtomField::from_json_value(fv);
    if (!f) return std::unexpected(f.error());
    a.fields.push_back(std::move(*f));
  }
  if (const json::Value* ns = r->find("relay_namespace"); ns && !ns->is_null()) {
    auto n = relay_namespace_from_json_value(*ns);
    if (!n) return std::unexpected(n.error());
    a.relay_namespace = *n;
  }
  return a;
}

}  // namespace tesmar::core::canonical
