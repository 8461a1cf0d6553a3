#include "cli/entry/entry.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cli/app/activation.hpp"
#include "cli/app/exports.hpp"
#include "cli/app/observe.hpp"
#include "cli/app/redaction.hpp"
#include "cli/app/run.hpp"
#include "cli/app/storage.hpp"
#include "cli/app/verify_command.hpp"
#include "cli/benchmark/benchmark_report.hpp"
#include "cli/composition/composition_report.hpp"
#include "cli/dev/dev_session.hpp"
#include "cli/entry/catalog_commands.hpp"
#include "cli/entry/cloud_commands.hpp"
#include "cli/entry/fixture_commands.hpp"
#include "cli/entry/inspection_commands.hpp"
#include "cli/entry/interrupt.hpp"
#include "cli/entry/json_output.hpp"
#include "cli/entry/serve_commands.hpp"
#include "cli/grammar/parser.hpp"
#include "cli/scaffold/scaffold.hpp"
#include "cli/self_update/self_update.hpp"
#include "cli/studio_launch/studio_launch.hpp"
#include "cli/studio_snapshot/assembly.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::cli::entry {
namespace {

std::expected<void, app::AppCommandError> run_self_update(const grammar::Command::SelfUpdate& command) {
  auto outcome = self_update::execute_self_update_command(command.check);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::printf("%s\n", self_update::outcome_line(*outcome).c_str());
  return {};
}

using Outcome = std::expected<void, app::AppCommandError>;

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

// A payload that parses as JSON is passed on in its compact form (members in key order); any
// other text is passed on as given and the command layer decides what it means.
std::string compact_payload(const std::string& text) {
  auto parsed = core::json::parse(text, {.duplicates = core::json::DuplicateKeys::LaterWins});
  if (!parsed) return text;
  return core::json::write_compact(*parsed);
}

// The observe options as one append request, checked in the order the user meets them.
std::expected<app::ObserveCommand, app::AppCommandError> observe_request(const grammar::Command::Observe& o) {
  if (!o.kind) return std::unexpected(app::rejected("observe requires --kind unless --jsonl is used"));
  if (!o.source) return std::unexpected(app::rejected("observe requires --source unless --jsonl is used"));
  if (o.payload && o.payload_file) return std::unexpected(app::rejected("observe accepts only one payload source"));
  if (!o.payload && !o.payload_file) {
    return std::unexpected(app::rejected("observe requires --payload, --payload-file, or --jsonl"));
  }
  std::string payload;
  if (o.payload) {
    payload = *o.payload;
  } else {
    auto text = core::host::read_text_file(*o.payload_file);
    if (!text) {
      return std::unexpected(app::AppCommandError{
          app::AppCommandError::ReadFailed{o.payload_file->string(), core::host::message(text.error())}});
    }
    payload = std::move(*text);
  }
  std::map<std::string, std::string> metadata;
  for (const auto& entry : o.write_metadata) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) {
      return std::unexpected(app::rejected("write metadata '" + entry + "' must use KEY=VALUE"));
    }
    const std::string key(core::text::trim(std::string_view(entry).substr(0, eq)));
    if (key.empty()) return std::unexpected(app::rejected("write metadata key must not be blank"));
    metadata[key] = std::string(core::text::trim(std::string_view(entry).substr(eq + 1)));
  }
  app::ObserveCommand request;
  request.lineage = o.lineage.value_or("default");
  request.kind = *o.kind;
  request.payload = compact_payload(payload);
  request.source = *o.source;
  request.observation_ref = o.idempotency_key;
  request.observed_at = o.timestamp;
  request.idempotency_key = o.idempotency_key;
  request.create_lineage = o.create_lineage;
  if (o.write_policy) {
    request.write_policy =
        app::ObserveWritePolicyContext{*o.write_policy, o.actor,  o.actor_kind,        o.session_id,
                                       o.tenant_id,     o.scopes, std::move(metadata), "cli_observe"};
  }
  return request;
}

Outcome run_observe(const grammar::Command::Observe& o) {
  const std::string lineage = o.lineage.value_or("default");
  if (o.jsonl) {
    auto receipt = app::execute_observe_jsonl_command(".", {lineage, *o.jsonl, o.create_lineage});
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    if (o.json) return print_json(*receipt);
    if (receipt->lineage_created) print_line("Created lineage " + receipt->lineage_id);
    print_line("Appended " + std::to_string(receipt->appended_observation_count) + " observations to " +
               receipt->lineage_id + " (" + std::to_string(receipt->from_head) + " -> " +
               std::to_string(receipt->to_head) + ")");
    return {};
  }
  auto request = observe_request(o);
  if (!request) return std::unexpected(std::move(request.error()));
  auto receipt = app::execute_observe_command(".", *request);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (o.json) return print_json(*receipt);
  if (receipt->lineage_created) print_line("Created lineage " + receipt->lineage_id);
  print_line("Appended observation " + receipt->observation_address + " (" + receipt->observation_ref + ")");
  return {};
}

Outcome run_activation(const grammar::Command::Activation& a) {
  if (const auto* show = std::get_if<grammar::ActivationCommand::Show>(&a.command.value)) {
    auto receipt = app::execute_activation_show_command(".", show->lineage.value_or("default"));
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    if (show->json) return print_json(*receipt);
    if (!receipt->evaluator_digest || !receipt->package_digest) {
      print_line("No committed activation for " + receipt->lineage_id);
    } else {
      print_line("Committed activation for " + receipt->lineage_id + ": evaluator " + *receipt->evaluator_digest +
                 ", package " + *receipt->package_digest);
    }
    return {};
  }
  const auto& promote = std::get<grammar::ActivationCommand::Promote>(a.command.value);
  auto receipt = app::execute_activation_promote_command(
      ".", {promote.lineage.value_or("default"), promote.reason, promote.select_for_live});
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (promote.json) return print_json(*receipt);
  print_line("Promoted activation for " + receipt->lineage_id);
  return {};
}

Outcome run_lineage_fork() {
  auto execution = app::execute_fork_lineage_command(".");
  if (!execution) return std::unexpected(std::move(execution.error()));
  if (!execution->ok) return std::unexpected(app::rejected(execution->message));
  if (!execution->lineage_fork) {
    return std::unexpected(app::AppCommandError{app::AppCommandError::UnexpectedResponse{}});
  }
  return print_json(*execution->lineage_fork);
}

Outcome run_replay(const grammar::Command::Replay& r) {
  auto execution = app::execute_replay_command_for_lineage(".", r.fixture, r.lineage);
  if (!execution) return std::unexpected(std::move(execution.error()));
  print_line(execution->message);
  if (!execution->ok) return std::unexpected(app::rejected(execution->message));
  return {};
}

// The handler is in place before the session starts, so a Ctrl-C at any moment after the
// session's first line stops it cleanly.
Outcome run_dev() {
  auto interrupted = install_interrupt_handler();
  if (!interrupted) return std::unexpected(std::move(interrupted.error()));
  auto session = dev::DevSession::start(".");
  if (!session) return std::unexpected(std::move(session.error()));
  wait_until_set(**interrupted);
  (*session)->stop();
  return {};
}

Outcome run_run(const grammar::Command::Run& r) {
  app::RunCommand command;
  command.lineage = r.lineage.value_or("default");
  command.max_rounds = r.max_rounds;
  command.max_effects = r.max_effects;
  command.once = r.once;
  command.effect_authority = r.shadow                     ? app::EffectAuthorityMode::Shadow
                             : r.require_effect_authority ? app::EffectAuthorityMode::RequireCommittedActivation
                                                          : app::EffectAuthorityMode::PreferCommittedActivation;
  auto receipt = app::execute_run_command(".", command);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  if (r.json) return print_json(*receipt);
  for (const auto& warning : receipt->warnings) std::fprintf(stderr, "%s\n", warning.message.c_str());
  print_line("Run " + receipt->run_id + " " + std::string(app::run_status_text(receipt->status)) + " for " +
             receipt->lineage_id + " (" + std::to_string(receipt->from_head) + " -> " +
             std::to_string(receipt->to_head) + ", " + std::to_string(receipt->attempted_effect_count) +
             " effect attempt(s), " + std::to_string(receipt->appended_observation_count) +
             " observation(s) appended)");
  return {};
}

// Prints the path or text an export returns; `newline` is false only for the observations
// export, whose text already ends each line.
Outcome print_export(std::expected<std::string, app::AppCommandError> result, bool newline = true) {
  if (!result) return std::unexpected(std::move(result.error()));
  std::fwrite(result->data(), 1, result->size(), stdout);
  if (newline) std::fputc('\n', stdout);
  return {};
}

Outcome run_export(const grammar::Command& command, const grammar::Command::Export& e) {
  using E = grammar::ExportCommand;
  const auto& v = e.command.value;
  if (const auto* o = std::get_if<E::Observations>(&v)) {
    return print_export(app::execute_export_observations(".", o->lineage), false);
  }
  if (const auto* f = std::get_if<E::Facts>(&v)) return print_export(app::execute_export_facts(".", f->lineage));
  if (std::holds_alternative<E::EvaluationPackage>(v)) {
    return print_export(app::execute_export_evaluation_package("."));
  }
  if (const auto* g = std::get_if<E::GraphBundle>(&v))
    return print_export(app::execute_export_graph_bundle(".", g->fixture));
  if (const auto* b = std::get_if<E::VerificationBundle>(&v)) {
    return print_export(app::execute_export_verification_bundle(".", b->fixture));
  }
  if (const auto* m = std::get_if<E::MigrationPackage>(&v)) {
    return print_export(app::execute_export_migration_package(".", m->lineage));
  }
  if (const auto* r = std::get_if<E::BenchmarkReport>(&v)) {
    return print_export(benchmark::execute_export_benchmark_report(".", r->fixture));
  }
  if (std::holds_alternative<E::CompositionAnalysis>(v)) {
    return print_export(composition::execute_export_composition_analysis("."));
  }
  if (const auto* p = std::get_if<E::Projection>(&v)) {
    app::RunModelContextProjection request{p->projection, p->actor_id, p->actor_kind, p->session_id,
                                           p->tenant_id,  p->scopes,   "cli_export"};
    return print_export(app::execute_export_projection(".", p->lineage, request));
  }
  return std::unexpected(app::rejected(grammar::command_path(command) + " is not available yet"));
}

Outcome run_verify(const grammar::Command::Verify& v) {
  auto execution = app::execute_verify_command_with_options(".", v.fixture, v.composition_report);
  if (!execution) return std::unexpected(std::move(execution.error()));
  print_line(execution->message);
  if (!execution->ok) return std::unexpected(app::rejected(execution->message));
  return {};
}

// One overload per command that has its operation; every other record falls to the
// template, which names the whole command path.
struct Dispatcher {
  const grammar::Command& command;

  std::expected<void, app::AppCommandError> operator()(const grammar::Command::SelfUpdate& self_update) const {
    return run_self_update(self_update);
  }
  Outcome operator()(const grammar::Command::Scaffold& scaffold) const {
    auto created =
        scaffold::execute_scaffold_command(".", scaffold.app_name.native(), scaffold.agents, scaffold.pattern);
    if (!created) return std::unexpected(std::move(created.error()));
    std::printf("%s\n", scaffold.app_name.native().c_str());
    return {};
  }
  Outcome operator()(const grammar::Command::Observe& observe) const { return run_observe(observe); }
  Outcome operator()(const grammar::Command::Activation& activation) const { return run_activation(activation); }
  Outcome operator()(const grammar::Command::Lineage&) const { return run_lineage_fork(); }
  Outcome operator()(const grammar::Command::Replay& replay) const { return run_replay(replay); }
  Outcome operator()(const grammar::Command::Run& run) const { return run_run(run); }
  Outcome operator()(const grammar::Command::Serve& serve) const { return run_serve(serve); }
  Outcome operator()(const grammar::Command::Studio& studio) const {
    if (studio.command) {
      const auto& serve = std::get<grammar::StudioCommand::Serve>(studio.command->value);
      return run_studio_serve(serve.addr, serve.allow_local_auth_fixture, serve.json);
    }
    if (studio.snapshot) {
      auto model = studio_snapshot::execute_load_studio_snapshot_for_lineage(".", studio.lineage);
      if (!model) return std::unexpected(std::move(model.error()));
      return print_json(*model);
    }
    auto launch = studio_launch::current_launch(studio.lineage);
    if (!launch) return std::unexpected(std::move(launch.error()));
    return studio_launch::run_studio(*launch);
  }
  Outcome operator()(const grammar::Command::Dev&) const { return run_dev(); }
  Outcome operator()(const grammar::Command::Export& e) const { return run_export(command, e); }
  Outcome operator()(const grammar::Command::Verify& v) const { return run_verify(v); }
  Outcome operator()(const grammar::Command::ShrinkFixture& s) const { return run_shrink_fixture(s); }
  Outcome operator()(const grammar::Command::Fixture& f) const { return run_fixture(f); }
  Outcome operator()(const grammar::Command::Examples& e) const { return run_examples(e); }
  Outcome operator()(const grammar::Command::Templates& t) const { return run_templates(t); }
  Outcome operator()(const grammar::Command::Stats&) const {
    auto report = app::execute_stats_command(".");
    if (!report) return std::unexpected(std::move(report.error()));
    return print_json(*report);
  }
  Outcome operator()(const grammar::Command::Agent& agent) const { return run_agent(agent.command); }
  Outcome operator()(const grammar::Command::Cloud& cloud) const { return run_cloud(command, cloud.command); }
  Outcome operator()(const grammar::Command::Runtime& runtime) const {
    const auto& version = std::get<grammar::RuntimeCommand::Version>(runtime.command.value);
    const auto identity = shell::runtime_version::local_cli_runtime_identity();
    if (version.json) return print_json(identity);
    print_line("Tesmar " + identity.tesmar_version + " (" +
               std::string(shell::runtime_version::endpoint_family_text(identity.endpoint_family)) + ", " +
               std::string(shell::runtime_version::runtime_role_text(identity.runtime_role)) + ")");
    print_line("runtime contract: " + identity.runtime_contract_version);
    print_line("runtime API contract: " + identity.runtime_api_contract_version);
    print_line("evaluator ABI: " + identity.evaluator_abi_version);
    print_line("WIT digest: " + identity.wit_contract_digest);
    print_line("effect broker contract: " + identity.effect_broker_contract_version);
    return {};
  }
  Outcome operator()(const grammar::Command::Audit& audit) const { return run_audit(audit.command); }
  Outcome operator()(const grammar::Command::Contradiction& c) const { return run_contradiction(c.command); }
  Outcome operator()(const grammar::Command::Reconcile& r) const { return run_reconcile(r.command); }
  Outcome operator()(const grammar::Command::Composition& c) const { return run_composition(c.command); }
  Outcome operator()(const grammar::Command::Projection& projection) const {
    return run_projection(projection.command);
  }
  Outcome operator()(const grammar::Command::Gc& gc) const {
    auto report = app::execute_gc_command(".", gc.dry_run);
    if (!report) return std::unexpected(std::move(report.error()));
    return print_json(*report);
  }
  template <class Record>
  std::expected<void, app::AppCommandError> operator()(const Record&) const {
    return std::unexpected(app::rejected(grammar::command_path(command) + " is not available yet"));
  }
};

// A closed reader of standard output must surface as a failed write, not kill the process.
void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

std::expected<void, app::AppCommandError> dispatch(const grammar::Command& command) {
  return std::visit(Dispatcher{command}, command.value);
}

std::expected<void, app::AppCommandError> run(int argc, char** argv) {
  const grammar::Cli parsed = grammar::parse_command_line(argc, argv);
  return dispatch(parsed.command);
}

int main(int argc, char** argv) {
  ignore_broken_pipes();
  auto outcome = run(argc, argv);
  if (outcome) return 0;
  std::string line = app::redact_user_error(".", app::message(outcome.error()));
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace tesmar::cli::entry
