#include "shell/manifest/session_start_checks.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace tesmar::shell::manifest {
namespace {

FieldResult fail(std::string_view path, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::string(path), std::move(message)));
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Blank, then the prefix before the first "." (one of `prefixes`), then the segments after it.
// The prefix and segment rules read the text as written, so surrounding blanks fail them.
FieldResult check_binding_ref(std::string_view path, std::string_view ref,
                              std::initializer_list<std::string_view> prefixes, std::string_view prefix_message) {
  if (auto r = validate_non_blank(path, ref); !r) return r;
  const std::size_t dot = ref.find('.');
  const bool allowed = dot != std::string_view::npos &&
                       std::find(prefixes.begin(), prefixes.end(), ref.substr(0, dot)) != prefixes.end();
  if (!allowed) return fail(path, quoted(ref) + " " + std::string(prefix_message));
  if (!is_binding_path(ref.substr(dot + 1))) return fail(path, quoted(ref) + " contains an invalid binding segment");
  return {};
}

}  // namespace

FieldResult validate_session_contract_args(std::string_view path, const std::vector<std::string>& args) {
  const std::string args_path = std::string(path) + ".args";
  if (args.empty()) {
    return fail(args_path, "session contract relation args must bind at least session.session_id or actor.session_id");
  }
  bool binds_session = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string at = args_path + "[" + std::to_string(i) + "]";
    if (auto r = check_binding_ref(at, args[i], {"actor", "session"}, "must start with actor. or session."); !r)
      return r;
    if (args[i] == "session.session_id" || args[i] == "actor.session_id") binds_session = true;
  }
  if (!binds_session) {
    return fail(args_path, "session contract relation args must include session.session_id or actor.session_id");
  }
  return {};
}

FieldResult validate_append_target_template(std::string_view path, std::string_view tmpl) {
  if (auto r = validate_non_blank(path, tmpl); !r) return r;
  std::size_t pos = 0;
  while (true) {
    const std::string_view rest = tmpl.substr(pos);
    const std::size_t open = rest.find('{');
    const std::size_t close = rest.find('}');
    if (open == std::string_view::npos && close == std::string_view::npos) return {};
    if (close != std::string_view::npos && (open == std::string_view::npos || close < open)) {
      return fail(path, "append target template " + quoted(tmpl) + " has an unopened binding");
    }
    const std::string_view after = rest.substr(open + 1);
    const std::size_t end = after.find('}');
    if (end == std::string_view::npos)
      return fail(path, "append target template " + quoted(tmpl) + " has an unclosed binding");
    const std::string_view name = after.substr(0, end);
    if (name != "session_id") {
      return fail(path,
                  "append target template binding '{" + std::string(name) + "}' is not supported; use '{session_id}'");
    }
    pos += open + 1 + end + 1;
  }
}

FieldResult validate_session_start_binding_ref(std::string_view path, std::string_view value) {
  return check_binding_ref(path, value, {"actor", "session", "metadata"},
                           "must start with actor., session., or metadata.");
}

FieldResult validate_session_start_idempotency(std::string_view path,
                                               const TesmarAgentInterfaceSessionStartIdempotencyConfig& idempotency) {
  const std::string keys_path = std::string(path) + ".idempotency.key_fields";
  const auto& keys = idempotency.key_fields;
  switch (idempotency.mode) {
    case TesmarAgentInterfaceSessionStartIdempotencyMode::None:
      if (!keys.empty()) return fail(keys_path, "session_start idempotency mode 'none' must not declare key_fields");
      return {};
    case TesmarAgentInterfaceSessionStartIdempotencyMode::Required:
      if (keys.empty()) return fail(keys_path, "required session_start idempotency must declare key_fields");
      break;
    case TesmarAgentInterfaceSessionStartIdempotencyMode::Optional:
      break;
  }
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string at = keys_path + "[" + std::to_string(i) + "]";
    if (auto r = validate_non_blank(at, keys[i]); !r) return r;
    if (keys[i] != "interface_id" && keys[i] != "agent_id") {
      if (auto r = validate_session_start_binding_ref(at, keys[i]); !r) return r;
    }
    if (!seen.insert(keys[i]).second)
      return fail(at, "idempotency key field " + quoted(keys[i]) + " is declared more than once");
  }
  return {};
}

FieldResult validate_session_start_append_target_policy(std::string_view path,
                                                        TesmarAgentInterfaceLineagePolicy lineage_policy,
                                                        std::string_view append_target) {
  if (lineage_policy == TesmarAgentInterfaceLineagePolicy::Shared &&
      append_target.find("{session_id}") != std::string_view::npos) {
    return fail(std::string(path) + ".session_start.append_target",
                "shared lineage_policy session_start append_target must not use {session_id}");
  }
  return {};
}

}  // namespace tesmar::shell::manifest
