#include "cli/entry/fixture_commands.hpp"

#include "cli/entry/json_output.hpp"
#include "cli/fixtures/fixture_authoring.hpp"
#include "cli/fixtures/fixture_review.hpp"
#include "cli/fixtures/migrate_observed_at.hpp"
#include "cli/fixtures/shrink_command.hpp"

namespace tesmar::cli::entry {
namespace {

using Outcome = std::expected<void, app::AppCommandError>;

template <class Report>
Outcome print_report(std::expected<Report, app::AppCommandError> report) {
  if (!report) return std::unexpected(std::move(report.error()));
  return print_json(*report);
}

fixtures::FixtureTemplateKind template_kind(grammar::FixtureTemplateKindArg kind) {
  using K = fixtures::FixtureTemplateKind;
  switch (kind) {
    case grammar::FixtureTemplateKindArg::HappyPath:
      return K::HappyPath;
    case grammar::FixtureTemplateKindArg::ContradictionPath:
      return K::ContradictionPath;
    case grammar::FixtureTemplateKindArg::PolicyBypass:
      return K::PolicyBypass;
    case grammar::FixtureTemplateKindArg::HumanReview:
      return K::HumanReview;
    case grammar::FixtureTemplateKindArg::MultiAgent:
      break;
  }
  return K::MultiAgent;
}

fixtures::FixtureReviewPersona persona(grammar::FixturePersonaArg persona) {
  switch (persona) {
    case grammar::FixturePersonaArg::Developer:
      return fixtures::FixtureReviewPersona::Developer;
    case grammar::FixturePersonaArg::RiskLeader:
      return fixtures::FixtureReviewPersona::RiskLeader;
    case grammar::FixturePersonaArg::Auditor:
      break;
  }
  return fixtures::FixtureReviewPersona::Auditor;
}

struct FixtureArms {
  Outcome operator()(const grammar::FixtureCommand::Template& t) const {
    return print_report(
        fixtures::execute_fixture_template_command(".", template_kind(t.kind), t.name, t.output, t.force));
  }
  Outcome operator()(const grammar::FixtureCommand::PromoteCounterexample& p) const {
    return print_report(
        fixtures::execute_fixture_promote_counterexample_command(".", p.counterexample, p.name, p.output, p.force));
  }
  Outcome operator()(const grammar::FixtureCommand::Review& r) const {
    return print_report(fixtures::execute_fixture_review_command(".", r.fixture, persona(r.persona)));
  }
  Outcome operator()(const grammar::FixtureCommand::MigrateObservedAt& m) const {
    return print_report(fixtures::execute_fixture_migrate_observed_at_command(".", m.paths, m.check));
  }
};

}  // namespace

Outcome run_shrink_fixture(const grammar::Command::ShrinkFixture& command) {
  return print_report(fixtures::execute_shrink_fixture_command(".", command.fixture, command.output));
}

Outcome run_fixture(const grammar::Command::Fixture& command) {
  return std::visit(FixtureArms{}, command.command.value);
}

}  // namespace tesmar::cli::entry
