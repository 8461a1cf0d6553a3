// The driver of the `blob.put` and `blob.get` capabilities. `blob.put` stores a value as a
// content-addressed blob in the app's observation store and reports its digest and size;
// `blob.get` reports a stored blob's digest and size, and on request its text. Each attempt gives
// one observation; a request whose receipt is already stored replays it (a replayed `blob.put`
// writes nothing; a replayed `blob.get` reads the blob again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

// The payload with `blob_ref`, `byte_length` and, when given, `media_type`, `content_encoding`
// and `body` set over members of the same names.
[[nodiscard]] std::expected<CanonicalValue::Object, EffectDriverError> blob_payload(
    CanonicalValue::Object payload, std::string_view blob_ref, std::uint64_t byte_length,
    const std::optional<std::string>& media_type, const std::optional<std::string>& content_encoding,
    const std::optional<std::string>& body);

class BlobEffectRunner final : public EffectDriver {
 public:
  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;
};

}  // namespace tesmar::shell::effects
