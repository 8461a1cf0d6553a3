// The load checks an app meets on top of its rules compiling: enterprise strict mode (no
// unconstrained rule shapes, complete policy lifecycle and human review metadata, positive
// evidence gates on negated intent rules) and the rendering of one unconstrained-shape warning,
// which the verify report prints too. Called by the snapshot loader.
#pragma once

#include <expected>
#include <string>

#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/rule_shape.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/lang/ir.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::app {

// "{source}:{line}:{column} {head}(...) unconstrained — consider a guard variable".
std::string render_rule_shape_warning(const rule_shape::RuleShapeClassification& classification);

// Passes at once when strict mode is off; otherwise collects every failure text and fails with
// EnterpriseStrict when there is one.
std::expected<void, AppCommandError> validate_enterprise_strict_app(const shell::manifest::TesmarManifest& manifest,
                                                                    const lang::ir::Program& program,
                                                                    const rule_shape::ProgramShapeReport& shapes);

}  // namespace tesmar::cli::app
