#include "cli/app/run_projection.hpp"

#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {

std::expected<std::string, AppCommandError> run_projection_digest(
    const std::string& name, const shell::manifest::TesmarProjectionConfig& config) {
  core::json::Writer w;
  w.begin_array();
  w.string(name);
  config.write_json(w);
  w.end_array();
  return core::digest::framed_domain_digest("model_context_projection", w.take_text());
}

}  // namespace tesmar::cli::app
