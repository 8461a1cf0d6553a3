// What a run's model calls are narrowed to: the projection named by the caller and the actor it
// is materialised for (the development server builds it from the request's actor context), and
// the digest that identifies a projection's configuration.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "shell/manifest/projections.hpp"

namespace tesmar::cli::app {

struct RunModelContextProjection {
  std::string projection;
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
  std::string source;
};

// "sha256:" over the framed tag "model_context_projection" and the compact JSON array of the
// name and the configuration in its declared member order.
std::expected<std::string, AppCommandError> run_projection_digest(
    const std::string& name, const shell::manifest::TesmarProjectionConfig& config);

}  // namespace tesmar::cli::app
