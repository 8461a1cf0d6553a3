// The Studio's reader of the development server's receipt, the body of its `GET /v1/status`
// answer, which the live data client reads before any other request. The receipt is the
// server's own record (`cli::serve::ServeReceipt` with its runtime identity and retention
// status); the engine writes it and never reads it back. Read by the record rules of the
// Studio's readers: an object (unknown keys skipped, so a newer engine's additions pass) or an
// array of every field in declaration order; `inspection_listen_addr` and the identity's
// `built_at`, a contract's `schema_digest` and the freshness' `expires_at` are the only optional
// values. The caller wraps a failure ("serve response for /v1/status was not valid JSON: {}").
#pragma once

#include <string_view>

#include "cli/serve/server.hpp"
#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::readers {

json_read::Read<shell::runtime_version::RuntimeIdentity> runtime_identity_from_json(const json_read::Value& v);
json_read::Read<cli::serve::ServeRetentionStatus> serve_retention_from_json(const json_read::Value& v);
json_read::Read<cli::serve::ServeReceipt> serve_receipt_from_json(const json_read::Value& v);
// The body text: one JSON document, a key given twice refused.
json_read::Read<cli::serve::ServeReceipt> read_serve_receipt(std::string_view body);

}  // namespace tesmar::studio::readers
