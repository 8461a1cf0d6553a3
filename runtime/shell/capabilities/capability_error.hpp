// The error of the capability checks: the `[capabilities]` table against the resources, intent
// binding entries, binding resolution and the credential-reference check of resources. Callers
// (the manifest loader, app loading, the intent lifecycle) show message() unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/capabilities/effect_retry_policy.hpp"

namespace tesmar::shell::capabilities {

struct CapabilityConfigError {
  enum class Kind : std::uint8_t {
    BlankCapabilityName,      // "{list} entries must not be blank"
    DuplicateCapabilityName,  // "{list} declares '{name}' more than once"
    UndeclaredResource,       // "{path} is configured but '{name}' is not declared in {list}"
    BlankIdentityKey,         // "{path}.identity_keys entries must not be blank"
    DuplicateIdentityKey,     // "{path}.identity_keys declares '{name}' more than once"
    MissingIntentBinding,     // "intent relation '{relation}' must declare a capability binding in ..."
    MissingCapability,        // "intent relation '{relation}' requires {list}"
    MissingResource,          // "intent relation '{relation}' requires '{name}' in {list}"
    InvalidBinding,           // "{path}: {message}"
    BlankCredentialRef,       // "{path}.credential_ref must not be blank"
    LiteralCredentialRef,     // "{path}.credential_ref must be a credential reference name, not a literal secret"
    RetryPolicy,              // the retry policy error's own text
  };
  Kind kind = Kind::InvalidBinding;
  std::string_view list;  // a fixed list path or requirement text
  std::string path;       // resource path or binding path
  std::string relation;
  std::string name;                     // capability, resource or identity-key name
  std::string message;                  // InvalidBinding only
  EffectRetryPolicyError retry_policy;  // RetryPolicy only
  friend bool operator==(const CapabilityConfigError&, const CapabilityConfigError&) = default;
};
std::string message(const CapabilityConfigError& e);

inline constexpr std::string_view kHttpClientsList = "[capabilities].http_clients";
inline constexpr std::string_view kModelsList = "[capabilities].models";

// "[capabilities.intents.\"<relation>\"]": the key path of a binding entry.
std::string binding_path(std::string_view relation);

}  // namespace tesmar::shell::capabilities
