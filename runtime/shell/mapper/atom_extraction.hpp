// Atom extraction: the gate through which what a mapper returned becomes evidence. Every element
// must be an atom built by the script function `atom`, of a relation the atom type contract lets
// mappers populate, with exactly the declared fields, values within the limits and of the
// declared scalar types, and rows of one relation either all source-keyed (each key once) or
// all numbered. Rows get their atom identifier, field cell identifiers and relay namespace and
// are put in canonical order. The first broken rule fails the whole invocation: no partial
// export is ever produced. Called by mapper invocation.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/atom.hpp"
#include "core/canonical/mapper_export.hpp"
#include "rhai/value/value.hpp"
#include "shell/mapper/atom_type_contract.hpp"
#include "shell/mapper/mapper_contract.hpp"
#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

inline constexpr std::string_view kAtomIdDomain = "tesmar.atom_id.v1";
inline constexpr std::string_view kAtomFieldDomain = "tesmar.atom_field.v1";

// "atom:" + hex SHA-256 of the domain immediately followed by the compact array
// [observation_ref, mapper, relation, discriminator].
std::string atom_id(std::string_view observation_ref, std::string_view mapper, std::string_view relation,
                    const core::canonical::AtomRowDiscriminator& discriminator);
// "field:" + hex SHA-256 of the domain, the atom id, the ordinal in decimal and the field name.
std::string field_cell_id(std::string_view atom_id, std::uint64_t ordinal, std::string_view field);

enum class RowIdentityMode { Ordinal, SourceKeyed };
using RowIdentityModes = std::map<std::string, RowIdentityMode, std::less<>>;

// Records the relation's identity mode; a relation that already has the other mode fails.
[[nodiscard]] std::expected<void, MapperRuntimeError> validate_relation_identity_mode(const std::string& mapper,
                                                                                      RowIdentityModes& modes,
                                                                                      const std::string& relation,
                                                                                      bool source_keyed);

// Checks and canonicalises the elements a mapper returned, in order; the first failure ends it.
[[nodiscard]] std::expected<core::canonical::CanonicalMapperExport, MapperRuntimeError> extract_export(
    const std::string& mapper, const std::string& observation_ref, const std::string& observation_kind,
    rhai::Array elements, const MapperResourceLimits& limits,
    const std::vector<MapperAcceptanceClass>& relay_requirements, const MapperAtomTypeContract& contract);

}  // namespace tesmar::shell::mapper
