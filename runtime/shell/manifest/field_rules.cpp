#include "shell/manifest/field_rules.hpp"

#include <array>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/capability_config.hpp"

namespace tesmar::shell::manifest {
namespace {

using core::text::is_ascii_alpha;
using core::text::is_ascii_alphanumeric;
using core::text::is_ascii_digit;

std::unexpected<ManifestError> fail(std::string_view field, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::string(field), std::move(message)));
}

std::string quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

bool is_relation_segment(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

bool is_relation_shape(std::string_view value) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = value.find('.', start);
    const std::string_view segment =
        value.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_relation_segment(segment)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

FieldResult validate_non_blank(std::string_view field, std::string_view value) {
  if (core::text::is_blank(value)) return fail(field, "must not be blank");
  return {};
}

FieldResult validate_required_non_blank(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return fail(field, "must be present");
  return validate_non_blank(field, *value);
}

FieldResult validate_identifier(std::string_view field, std::string_view value) {
  if (auto r = validate_non_blank(field, value); !r) return r;
  bool ok = is_ascii_alpha(value[0]) || value[0] == '_';
  for (char c : value.substr(1)) ok = ok && (is_ascii_alphanumeric(c) || c == '_');
  if (!ok) return fail(field, quoted(value) + " must be a manifest identifier");
  return {};
}

FieldResult validate_declared_name(std::string_view field, std::string_view value, bool declared,
                                   std::string_view kind) {
  if (auto r = validate_identifier(field, value); !r) return r;
  if (!declared) return fail(field, std::string(kind) + " " + quoted(value) + " is not declared");
  return {};
}

FieldResult validate_relation_name(std::string_view field, std::string_view value) {
  if (auto r = validate_non_blank(field, value); !r) return r;
  if (!is_relation_shape(value)) return fail(field, quoted(value) + " must be a relation name");
  return {};
}

FieldResult validate_observation_kind(std::string_view field, std::string_view value) {
  if (auto r = validate_non_blank(field, value); !r) return r;
  if (!is_relation_shape(value))
    return fail(field, quoted(value) + " must be a dot-separated lowercase observation kind");
  return {};
}

FieldResult validate_optional_access_relation(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return {};
  if (auto r = validate_relation_name(field, *value); !r) return r;
  if (!value->starts_with("access.")) return fail(field, quoted(*value) + " must use the access.* namespace");
  return {};
}

FieldResult validate_non_blank_items(std::string_view field, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto r = validate_non_blank(std::string(field) + "[" + std::to_string(i) + "]", items[i]); !r) return r;
  }
  return {};
}

FieldResult validate_capability_refs(std::string_view owner, const std::vector<std::string>& items) {
  static constexpr std::array<std::string_view, 6> kSupported = {"log.dev",    "blob.put",     "blob.get",
                                                                 "http.fetch", "llm.complete", "timer.schedule"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    bool known = false;
    for (auto name : kSupported) known = known || items[i] == name;
    if (!known) {
      return fail(std::string(owner) + ".capabilities[" + std::to_string(i) + "]",
                  "unsupported capability " + quoted(items[i]));
    }
  }
  return {};
}

FieldResult validate_optional_url(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return {};
  if (auto r = validate_non_blank(field, *value); !r) return r;
  if (!value->starts_with("http://") && !value->starts_with("https://")) {
    return fail(field, "must start with http:// or https://");
  }
  return {};
}

FieldResult validate_allowed_hosts(std::string_view field, const std::vector<std::string>& hosts) {
  for (const auto& host : hosts) {
    if (auto r = validate_non_blank(field, host); !r) return r;
    const std::string_view t = core::text::trim(host);
    if (t == "*" || t == "*." || t.find('/') != std::string_view::npos || t.find('@') != std::string_view::npos) {
      return fail(field, "entries must be hostnames, IP literals, or wildcard hosts like *.example.com");
    }
  }
  return {};
}

FieldResult validate_optional_replay_mode(std::string_view field, const std::optional<std::string>& value) {
  // The parser's own text is replaced by the field rule's message.
  if (!parse_provider_replay_mode(field, value)) return fail(field, "must be either 'record' or 'replay'");
  return {};
}

FieldResult validate_optional_http_tls_policy(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return {};
  if (auto r = validate_non_blank(field, *value); !r) return r;
  const std::string_view t = core::text::trim(*value);
  if (t != "https_only" && t != "allow_http") return fail(field, "must be either 'https_only' or 'allow_http'");
  return {};
}

FieldResult validate_optional_hex_color(const std::optional<std::string>& value) {
  constexpr std::string_view kField = "[studio.display].accent_color";
  if (!value) return {};
  if (auto r = validate_non_blank(kField, *value); !r) return r;
  const std::string& v = *value;
  bool ok = (v.size() == 7 || v.size() == 9) && v[0] == '#';
  for (std::size_t i = 1; ok && i < v.size(); ++i) {
    const char c = v[i];
    ok = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!ok) return fail(kField, "must be a CSS-style hex color like #0f766e");
  return {};
}

bool is_binding_path(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view s = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (s.empty() || !(is_ascii_alpha(s[0]) || s[0] == '_')) return false;
    for (char c : s.substr(1)) {
      if (!(is_ascii_alphanumeric(c) || c == '_')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

FieldResult validate_write_policy_binding_ref(std::string_view field, std::string_view reference) {
  if (auto r = validate_non_blank(field, reference); !r) return r;
  const std::size_t dot = reference.find('.');
  const std::string_view head = reference.substr(0, dot);
  if (dot == std::string_view::npos || (head != "actor" && head != "payload")) {
    return fail(field, quoted(reference) + " must start with actor. or payload.");
  }
  if (!is_binding_path(reference.substr(dot + 1))) {
    return fail(field, quoted(reference) + " contains an invalid binding segment");
  }
  return {};
}

FieldResult validate_relay_write_surface(std::string_view field, std::string_view surface) {
  std::string_view rest = surface;
  if (rest.size() >= 2 && rest.ends_with(".*")) rest.remove_suffix(2);
  if (auto r = validate_relation_name(field, rest); !r) return r;
  if (!rest.starts_with("candidate.") && !rest.starts_with("proposal.")) {
    return fail(field, quoted(surface) + " must start with candidate. or proposal.");
  }
  return {};
}

}  // namespace tesmar::shell::manifest
