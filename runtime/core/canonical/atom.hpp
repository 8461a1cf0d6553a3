// One atom row that a mapper produced for an observation (CanonicalAtom), its field cells
// (CanonicalAtomField), what tells rows of one relation apart (AtomRowDiscriminator), and the
// relay namespace of relayed rows. Written with keys in declaration order ("relay_namespace"
// left out when none); read strictly. Filled by the mapper runtime, digested via the export.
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

namespace tesmar::core::canonical {

enum class MapperRelayNamespace { Candidate, Proposal };
// "candidate" / "proposal".
std::string_view relay_namespace_name(MapperRelayNamespace ns);
// Unknown words fail with "unknown variant `{}`, expected `candidate` or `proposal`".
[[nodiscard]] std::expected<MapperRelayNamespace, json::Error> relay_namespace_from_json_value(const json::Value& v);

struct AtomRowDiscriminator {
  enum class Kind { Ordinal, SourceKey };
  Kind kind = Kind::Ordinal;
  std::uint64_t ordinal = 0;  // Kind::Ordinal
  std::string source_key;     // Kind::SourceKey

  static AtomRowDiscriminator of_ordinal(std::uint64_t n) { return {Kind::Ordinal, n, {}}; }
  static AtomRowDiscriminator of_source_key(std::string key) { return {Kind::SourceKey, 0, std::move(key)}; }
  friend bool operator==(const AtomRowDiscriminator&, const AtomRowDiscriminator&) = default;

  // {"kind":"ordinal","ordinal":N} or {"kind":"source_key","source_key":"..."}.
  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<AtomRowDiscriminator, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<AtomRowDiscriminator, json::Error> from_json_value(const json::Value& v);
};

struct CanonicalAtomField {
  std::string name;
  std::uint64_t ordinal = 0;
  CanonicalValue value;
  std::string field_cell_id;

  friend bool operator==(const CanonicalAtomField&, const CanonicalAtomField&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<CanonicalAtomField, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<CanonicalAtomField, json::Error> from_json_value(const json::Value& v);
};

struct CanonicalAtom {
  std::string observation_ref;
  std::string mapper;
  std::string relation;
  std::string atom_id;
  AtomRowDiscriminator row_discriminator;
  std::vector<CanonicalAtomField> fields;
  std::optional<MapperRelayNamespace> relay_namespace;

  friend bool operator==(const CanonicalAtom&, const CanonicalAtom&) = default;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<CanonicalAtom, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<CanonicalAtom, json::Error> from_json_value(const json::Value& v);
};

}  // namespace tesmar::core::canonical
