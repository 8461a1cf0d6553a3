// The webhook and chat adapters: a signed delivery from an outside system, or a message posted
// to a chat session, becomes one observation on a lineage of its own and one run of that
// lineage under its run lease. The webhook's shared secret is read from an environment
// variable that the delivery names; only variables whose names start with "TESMAR_WEBHOOK_"
// may be named, so that a sender cannot have its signature checked against a value it can
// guess (`HOME`, `USER`).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::serve {

inline constexpr std::string_view kWebhookSecretEnvPrefix = "TESMAR_WEBHOOK_";

// "sha256:" and the hex digest of the secret, ".", and the compact key-sorted JSON of
// {adapter_id, delivery_id, kind, payload}.
std::string webhook_signature(std::string_view secret, std::string_view adapter_id, std::string_view delivery_id,
                              std::string_view kind, const core::json::Value& payload);

// The assistant messages that the fact plane of the lineage and digest holds between the two
// heads (inclusive), oldest first.
std::expected<std::vector<core::json::Value>, ServeError> accepted_chat_assistant_messages(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    std::uint64_t from_head, std::uint64_t to_head);

}  // namespace tesmar::cli::serve
