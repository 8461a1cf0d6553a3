// Why an intent was blocked instead of admitted as an effect request. Not stored as such: its
// message becomes the blocked request's `blocking_reason`.
#pragma once

#include <string>

#include "shell/effects/egress_policy.hpp"

namespace tesmar::shell::effects {

struct EffectBlockReason {
  std::string code;     // short reason code, e.g. "projection_dependency_stale"
  std::string message;  // the code, ": " and the full sentence

  // An egress refusal found while preparing an `http.fetch` effect.
  static EffectBlockReason from(const HttpEgressBoundaryError& e) { return {e.code, effects::message(e)}; }
  friend bool operator==(const EffectBlockReason&, const EffectBlockReason&) = default;
};

}  // namespace tesmar::shell::effects
