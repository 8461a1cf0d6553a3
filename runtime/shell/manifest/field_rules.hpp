// The small rules that every manifest field is held to (non-blank texts, identifiers, relation
// names, references to declared tables, URLs, hosts, replay and TLS modes, colours), each
// failing with `ManifestError::InvalidField` at the field path it is given. Pure functions.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest/manifest_error.hpp"

namespace tesmar::shell::manifest {

using FieldResult = std::expected<void, ManifestError>;

FieldResult validate_non_blank(std::string_view field, std::string_view value);
FieldResult validate_required_non_blank(std::string_view field, const std::optional<std::string>& value);
FieldResult validate_identifier(std::string_view field, std::string_view value);
// `declared` holds the names of a table family; only its keys matter.
template <class T>
FieldResult validate_declared_ref(std::string_view field, std::string_view value,
                                  const std::map<std::string, T, std::less<>>& declared, std::string_view kind);
FieldResult validate_declared_name(std::string_view field, std::string_view value, bool declared,
                                   std::string_view kind);
FieldResult validate_relation_name(std::string_view field, std::string_view value);
FieldResult validate_observation_kind(std::string_view field, std::string_view value);
FieldResult validate_optional_access_relation(std::string_view field, const std::optional<std::string>& value);
FieldResult validate_non_blank_items(std::string_view field, const std::vector<std::string>& items);
FieldResult validate_capability_refs(std::string_view owner, const std::vector<std::string>& items);
FieldResult validate_optional_url(std::string_view field, const std::optional<std::string>& value);
FieldResult validate_allowed_hosts(std::string_view field, const std::vector<std::string>& hosts);
FieldResult validate_optional_replay_mode(std::string_view field, const std::optional<std::string>& value);
FieldResult validate_optional_http_tls_policy(std::string_view field, const std::optional<std::string>& value);
FieldResult validate_optional_hex_color(const std::optional<std::string>& value);

// "actor.<segments>" or "payload.<segments>": write-policy argument and idempotency key references.
FieldResult validate_write_policy_binding_ref(std::string_view field, std::string_view reference);
// A relation of the candidate or proposal namespace, optionally ending in ".*".
FieldResult validate_relay_write_surface(std::string_view field, std::string_view surface);

// True when every "."-separated piece is non-empty, starts with an ASCII letter or "_" and
// continues with ASCII letters, digits or "_" (the segments of binding references).
bool is_binding_path(std::string_view text);

template <class T>
FieldResult validate_declared_ref(std::string_view field, std::string_view value,
                                  const std::map<std::string, T, std::less<>>& declared, std::string_view kind) {
  return validate_declared_name(field, value, declared.find(value) != declared.end(), kind);
}

}  // namespace tesmar::shell::manifest
