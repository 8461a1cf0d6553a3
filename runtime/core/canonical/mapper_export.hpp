// All atom rows of one mapper invocation and the digest that identifies the mapper's output:
// the canonical bytes are the compact JSON with keys in declaration order ("version",
// "observation_ref", "mapper", "atom_rows"); the digest is "sha256:" + hex over those bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/atom.hpp"
#include "core/canonical/canonical_value.hpp"

namespace tesmar::core::canonical {

inline constexpr std::string_view kCanonicalMapperExportVersion = "tesmar_canonical_mapper_export_v1";

struct CanonicalMapperExport {
  std::string version{kCanonicalMapperExportVersion};
  std::string observation_ref;
  std::string mapper;
  std::vector<CanonicalAtom> atom_rows;

  friend bool operator==(const CanonicalMapperExport&, const CanonicalMapperExport&) = default;

  [[nodiscard]] std::expected<std::string, CanonicalError> canonical_bytes() const;
  [[nodiscard]] std::expected<std::string, CanonicalError> mapper_output_digest() const;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
  json::Value to_json_value() const;
  [[nodiscard]] static std::expected<CanonicalMapperExport, json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<CanonicalMapperExport, json::Error> from_json_value(const json::Value& v);
};

}  // namespace tesmar::core::canonical
