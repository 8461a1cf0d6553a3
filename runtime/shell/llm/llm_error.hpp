// The model completion module's error: one message text, quoted unchanged by the callers that
// wrap it (the intent lifecycle's invalid request plan, the ledger's invalid capture contract,
// the effect driver's error). The texts name the offending value by its dotted field path.
#pragma once

#include <string>
#include <utility>

namespace tesmar::shell::llm {

struct LlmError {
  std::string text;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

inline const std::string& message(const LlmError& e) { return e.text; }

}  // namespace tesmar::shell::llm
