#include "cli/serve/serve_error.hpp"

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) {
    if (contains(text, p)) return true;
  }
  return false;
}

ErrorAnswer store_answer(const shell::store::ObservationStoreError& e) {
  const std::string text = shell::store::message(e);
  if (e.kind == shell::store::ObservationStoreError::Kind::UnknownLineage) return {404, "lineage.not_found", text};
  if (contains(text, "lineage") && contains(text, "not found")) return {404, "lineage.not_found", text};
  return {500, "store.failed", text};
}

// Rule 3: the code is read from words of the text.
ErrorAnswer answer_from_words(std::string text) {
  const std::string lower = core::text::to_ascii_lowercase(text);
  const bool rate_limited = contains_any(lower, {"http 429", "too many requests", "rate limit"});
  if (contains(lower, "magic auth start")) {
    if (contains(lower, "http 404")) return {503, "cloud.magic_auth.management_route_missing", text};
    if (contains(lower, "not_found") && !contains(lower, "user_not_found")) {
      return {503, "cloud.magic_auth.management_route_missing", text};
    }
    if (rate_limited) return {429, "cloud.magic_auth.rate_limited", text};
    if (contains_any(lower, {"http 400", "http 422"})) return {422, "cloud.magic_auth.rejected", text};
    if (contains_any(lower, {"http 401", "http 403"})) return {503, "cloud.magic_auth.not_configured", text};
  }
  if (contains(lower, "magic auth complete")) {
    if (contains_any(lower, {"http 400", "http 422"})) return {422, "cloud.magic_auth.code_rejected", text};
    if (rate_limited) return {429, "cloud.magic_auth.rate_limited", text};
  }
  if (contains(lower, "cloud observation target unavailable")) return {409, "observation_target.unavailable", text};
  if (contains(lower, "cloud observation target head is stale")) return {409, "observation_target.stale_head", text};
  if (contains_any(lower, {"runtime observe returned http 401", "runtime observe returned http 403"})) {
    return {403, "cloud.runtime_authorization_failed", text};
  }
  if (contains(lower, "runtime observe returned http 409")) return {409, "cloud.runtime_conflict", text};
  if (contains(text, "lineage") && contains(text, "not found")) return {404, "lineage.not_found", text};
  if (contains(text, "idempotency") && contains(text, "conflict")) return {409, "idempotency.conflict", text};
  return {500, "command.failed", text};
}

}  // namespace

std::string message(const ServeError& error) {
  struct Display {
    std::string operator()(const ServeError::App& e) const { return app::message(e.error); }
    std::string operator()(const ServeError::Manifest& e) const { return shell::manifest::message(e.error); }
    std::string operator()(const ServeError::Store& e) const { return shell::store::message(e.error); }
    std::string operator()(const ServeError::InvalidBindHost& e) const {
      return "serve.bind.invalid_host: bind host '" + e.host + "' must be an IP address or localhost";
    }
    std::string operator()(const ServeError::NonLoopbackBind& e) const {
      return "serve.bind.non_loopback_requires_opt_in: bind host '" + e.host +
             "' is not loopback; pass --allow-non-loopback to expose the local runtime";
    }
    std::string operator()(const ServeError::NonLoopbackWithoutToken& e) const {
      return "auth.required: non-loopback bind host '" + e.host +
             "' requires --auth-token-env with a non-empty bearer token";
    }
    std::string operator()(const ServeError::Bind& e) const {
      return "failed to bind serve API at " + e.address + ": " + e.error;
    }
    std::string operator()(const ServeError::Io& e) const { return "serve I/O failed: " + e.error; }
    std::string operator()(const ServeError::Encode& e) const { return "failed to encode serve response: " + e.error; }
    std::string operator()(const ServeError::InvalidJson& e) const {
      return "payload.invalid_json: failed to decode request body: " + e.error;
    }
    std::string operator()(const ServeError::InvalidQueryParameter& e) const {
      return "query.invalid_parameter: parameter '" + e.name + "' value '" + e.value + "' must be " + e.expectation;
    }
    std::string operator()(const ServeError::InvalidActorContext& e) const {
      return "actor_context.invalid: field '" + e.field + "' value '" + e.value + "' must be " + e.expectation;
    }
    std::string operator()(const ServeError::ProjectionInvalid& e) const { return "projection.invalid: " + e.message; }
    std::string operator()(const ServeError::ProjectionDenied& e) const { return "projection.denied: " + e.message; }
    std::string operator()(const ServeError::AgentInterfaceInvalid& e) const {
      return "agent_interface.invalid: " + e.message;
    }
  };
  return std::visit(Display{}, error.value);
}

ServeError app_error(app::AppCommandError error) { return ServeError{ServeError::App{std::move(error)}}; }
ServeError store_error(shell::store::ObservationStoreError error) {
  return ServeError{ServeError::Store{std::move(error)}};
}
ServeError io_error(std::string error) { return ServeError{ServeError::Io{std::move(error)}}; }
ServeError encode_error(std::string error) { return ServeError{ServeError::Encode{std::move(error)}}; }
ServeError invalid_query_parameter(std::string name, std::string value, std::string expectation) {
  return ServeError{ServeError::InvalidQueryParameter{std::move(name), std::move(value), std::move(expectation)}};
}

ErrorAnswer serve_error_answer(const ServeError& error) {
  if (const auto* e = std::get_if<ServeError::App>(&error.value)) return app_error_to_http(e->error);
  if (const auto* e = std::get_if<ServeError::Store>(&error.value)) return store_answer(e->error);
  if (const auto* e = std::get_if<ServeError::InvalidJson>(&error.value)) {
    return {400, "payload.invalid_json", e->error};
  }
  if (const auto* e = std::get_if<ServeError::InvalidQueryParameter>(&error.value)) {
    return {400, "query.invalid_parameter",
            "parameter '" + e->name + "' value '" + e->value + "' must be " + e->expectation};
  }
  if (const auto* e = std::get_if<ServeError::InvalidActorContext>(&error.value)) {
    return {400, "actor_context.invalid",
            "field '" + e->field + "' value '" + e->value + "' must be " + e->expectation};
  }
  if (const auto* e = std::get_if<ServeError::ProjectionInvalid>(&error.value)) {
    return {400, "projection.invalid", e->message};
  }
  if (const auto* e = std::get_if<ServeError::ProjectionDenied>(&error.value)) {
    return {403, "projection.denied", e->message};
  }
  if (const auto* e = std::get_if<ServeError::AgentInterfaceInvalid>(&error.value)) {
    return {400, "agent_interface.invalid", e->message};
  }
  return {500, "serve.failed", message(error)};
}

ErrorAnswer app_error_to_http(const app::AppCommandError& error) {
  if (const auto* store = std::get_if<app::AppCommandError::Store>(&error.value)) {
    using Kind = shell::store::ObservationStoreError::Kind;
    const std::string text = shell::store::message(store->error);
    switch (store->error.kind) {
      case Kind::UnknownLineage:
        return {404, "lineage.not_found", text};
      case Kind::DuplicateLineage:
        return {409, "lineage.already_exists", text};
      case Kind::IdempotencyConflict:
        return {409, "idempotency.conflict", text};
      case Kind::BatchIdempotencyConflict:
        return {409, "batch.conflict", text};
      default:
        break;
    }
  }
  std::string text = app::message(error);
  const auto colon = text.find(':');
  if (colon != std::string::npos && colon > 0 && text.substr(0, colon).find('.') != std::string::npos) {
    std::string code = text.substr(0, colon);
    std::string rest(core::text::trim(std::string_view(text).substr(colon + 1)));
    std::uint16_t status = 409;
    if (code == "agent.invalid" || code == "projection.invalid") status = 400;
    if (code == "write_policy.denied") status = 403;
    return {status, std::move(code), std::move(rest)};
  }
  return answer_from_words(std::move(text));
}

}  // namespace tesmar::cli::serve
