// The Studio's telemetry spool: `POST /v1/telemetry` keeps each known product-usage event as one
// JSON line of `.tesmar/studio/telemetry.jsonl` under the app directory and forwards nothing.
// Before anything is stored the free-form properties are redacted (secrets, paths, digests and
// app data never reach the spool), and the spool can be switched off per request or by
// TESMAR_STUDIO_TELEMETRY_DISABLED. Every call is announced on the Studio event log.
#pragma once

#include <string_view>

#include "cli/serve/request_context.hpp"
#include "cli/serve/request_types.hpp"
#include "cli/serve/router.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::serve {

inline constexpr std::string_view kTelemetryVersion = "tesmar_product_telemetry_v1";
inline constexpr std::string_view kTelemetrySpoolPath = ".tesmar/studio/telemetry.jsonl";

// Whether the key's value must be replaced: the key, ASCII-lower-cased, names a secret, a path, a
// digest or app data anywhere in it ("session_token", "FactId", "filepath").
bool telemetry_key_is_forbidden(std::string_view key);
// The marker that replaces a forbidden key's value.
core::json::Value telemetry_redaction_marker(std::string_view key);
// A redacted copy: forbidden members replaced by their marker, texts that look like file-system
// paths by "[redacted:path]", everything else kept.
core::json::Value redact_telemetry_value(const core::json::Value& value);

// Always answers 202; only a failed write of the answer is an error.
HandlerResult handle_studio_telemetry(RequestContext& ctx, HttpStudioTelemetryRequest body);

void add_studio_telemetry_routes(RouteTable& table);

}  // namespace tesmar::cli::serve
