// The effects module's one error: a call that could not be carried out at all (unbound or
// unconfigured resource, a required recording absent, an unreadable intent, plan or stored
// request). An effect that ran and failed is an outcome, not an error. The text is the whole
// message users see; readers of intent and plan members produce it, and callers that add what
// they were decoding prefix it (`prefixed`), so every step propagates with TESMAR_TRY.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error/try.hpp"

namespace tesmar::shell::effects {

struct EffectDriverError {
  std::string message;
  friend bool operator==(const EffectDriverError&, const EffectDriverError&) = default;
};

inline const std::string& message(const EffectDriverError& e) { return e.message; }

// A wrapper for core::map_error that puts `prefix` before the message.
inline auto prefixed(std::string prefix) {
  return
      [prefix = std::move(prefix)](EffectDriverError&& e) { return EffectDriverError{prefix + std::move(e.message)}; };
}

}  // namespace tesmar::shell::effects
