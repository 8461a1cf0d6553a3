// The typed records a parsed `tesmar` command line becomes: `Cli` holds one `Command`, a
// group's variant holds its nested enumeration in the field `command`. Each record's fields
// are the ids of its command's arguments, in declaration order; optional fields are empty when
// the argument was absent, lists hold every value in command-line order. `kName` is the word
// typed on the command line. The dispatcher is the only consumer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::cli::grammar {

using Path = std::filesystem::path;

// Value choices; the enumerators follow the order of the accepted texts in the table.
enum class RunUntilArg { Quiescent };
enum class ReconcileSessionArg { Latest };
enum class ReconcileResolutionArg { Succeeded, Failed, Retry };
enum class ContradictionDecisionArg { AcceptAssertion, AcceptRetraction, Defer };
enum class FixturePersonaArg { Developer, RiskLeader, Auditor };
enum class FixtureTemplateKindArg { HappyPath, ContradictionPath, PolicyBypass, HumanReview, MultiAgent };

std::string_view to_text(RunUntilArg value);
std::string_view to_text(ReconcileSessionArg value);
std::string_view to_text(ReconcileResolutionArg value);
std::string_view to_text(ContradictionDecisionArg value);
std::string_view to_text(FixturePersonaArg value);
std::string_view to_text(FixtureTemplateKindArg value);

// The variants of each enumeration are defined at namespace scope (`activation_command::Show`)
// and named inside it (`ActivationCommand::Show`): a record nested in the class that holds
// the variant could not yet be default-constructed where the variant is declared.
#define TESMAR_CLI_NAME(text) static constexpr std::string_view kName = text

namespace activation_command {
struct Show {
  TESMAR_CLI_NAME("show");
  std::optional<std::string> lineage;
  bool json = false;
};
struct Promote {
  TESMAR_CLI_NAME("promote");
  std::optional<std::string> lineage;
  bool select_for_live = false;
  std::optional<std::string> reason;
  bool json = false;
};
}  // namespace activation_command

struct ActivationCommand {
  using Show = activation_command::Show;
  using Promote = activation_command::Promote;
  std::variant<Show, Promote> value;
};

namespace fixture_command {
struct Template {
  TESMAR_CLI_NAME("template");
  FixtureTemplateKindArg kind{};
  std::string name;
  std::optional<std::string> output;
  bool force = false;
};
struct PromoteCounterexample {
  TESMAR_CLI_NAME("promote-counterexample");
  std::string counterexample;
  std::string name;
  std::optional<std::string> output;
  bool force = false;
};
struct Review {
  TESMAR_CLI_NAME("review");
  std::string fixture;
  FixturePersonaArg persona{};
};
struct MigrateObservedAt {
  TESMAR_CLI_NAME("migrate-observed-at");
  std::vector<Path> paths;
  bool check = false;
};
}  // namespace fixture_command

struct FixtureCommand {
  using Template = fixture_command::Template;
  using PromoteCounterexample = fixture_command::PromoteCounterexample;
  using Review = fixture_command::Review;
  using MigrateObservedAt = fixture_command::MigrateObservedAt;
  std::variant<Template, PromoteCounterexample, Review, MigrateObservedAt> value;
};

namespace studio_command {
struct Serve {
  TESMAR_CLI_NAME("serve");
  std::string addr;
  bool allow_local_auth_fixture = false;
  bool json = false;
};
}  // namespace studio_command

struct StudioCommand {
  using Serve = studio_command::Serve;
  std::variant<Serve> value;
};

namespace lineage_command {
struct Fork {
  TESMAR_CLI_NAME("fork");
};
}  // namespace lineage_command

struct LineageCommand {
  using Fork = lineage_command::Fork;
  std::variant<Fork> value;
};

namespace reconcile_command {
struct Inspect {
  TESMAR_CLI_NAME("inspect");
  std::optional<ReconcileSessionArg> session;
};
struct Resolve {
  TESMAR_CLI_NAME("resolve");
  std::string attempt_id;
  ReconcileResolutionArg resolution{};
};
}  // namespace reconcile_command

struct ReconcileCommand {
  using Inspect = reconcile_command::Inspect;
  using Resolve = reconcile_command::Resolve;
  std::variant<Inspect, Resolve> value;
};

namespace contradiction_command {
struct List {
  TESMAR_CLI_NAME("list");
};
struct Preview {
  TESMAR_CLI_NAME("preview");
  std::string contradiction_id;
  ContradictionDecisionArg decision{};
  std::optional<std::string> note;
};
struct Resolve {
  TESMAR_CLI_NAME("resolve");
  std::string contradiction_id;
  ContradictionDecisionArg decision{};
  std::optional<std::string> note;
};
}  // namespace contradiction_command

struct ContradictionCommand {
  using List = contradiction_command::List;
  using Preview = contradiction_command::Preview;
  using Resolve = contradiction_command::Resolve;
  std::variant<List, Preview, Resolve> value;
};

namespace export_command {
struct Observations {
  TESMAR_CLI_NAME("observations");
  std::optional<std::string> lineage;
};
struct Facts {
  TESMAR_CLI_NAME("facts");
  std::optional<std::string> lineage;
};
struct Projection {
  TESMAR_CLI_NAME("projection");
  std::string projection;
  std::optional<std::string> lineage;
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
};
struct EvaluationPackage {
  TESMAR_CLI_NAME("evaluation-package");
};
struct VerificationBundle {
  TESMAR_CLI_NAME("verification-bundle");
  std::optional<std::string> fixture;
};
struct MigrationPackage {
  TESMAR_CLI_NAME("migration-package");
  std::optional<std::string> lineage;
};
struct GraphBundle {
  TESMAR_CLI_NAME("graph-bundle");
  std::optional<std::string> fixture;
};
struct BenchmarkReport {
  TESMAR_CLI_NAME("benchmark-report");
  std::optional<std::string> fixture;
};
struct CompositionAnalysis {
  TESMAR_CLI_NAME("composition-analysis");
};
}  // namespace export_command

struct ExportCommand {
  using Observations = export_command::Observations;
  using Facts = export_command::Facts;
  using Projection = export_command::Projection;
  using EvaluationPackage = export_command::EvaluationPackage;
  using VerificationBundle = export_command::VerificationBundle;
  using MigrationPackage = export_command::MigrationPackage;
  using GraphBundle = export_command::GraphBundle;
  using BenchmarkReport = export_command::BenchmarkReport;
  using CompositionAnalysis = export_command::CompositionAnalysis;
  std::variant<Observations, Facts, Projection, EvaluationPackage, VerificationBundle, MigrationPackage, GraphBundle,
               BenchmarkReport, CompositionAnalysis>
      value;
};

namespace composition_command {
struct Check {
  TESMAR_CLI_NAME("check");
  std::optional<std::string> report;
};
struct VerifyReport {
  TESMAR_CLI_NAME("verify-report");
  std::string report;
};
}  // namespace composition_command

struct CompositionCommand {
  using Check = composition_command::Check;
  using VerifyReport = composition_command::VerifyReport;
  std::variant<Check, VerifyReport> value;
};

namespace audit_command {
struct Facts {
  TESMAR_CLI_NAME("facts");
  std::string lineage;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
};
struct Intents {
  TESMAR_CLI_NAME("intents");
  std::string lineage;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
};
struct Attempts {
  TESMAR_CLI_NAME("attempts");
  std::string lineage;
};
}  // namespace audit_command

struct AuditCommand {
  using Facts = audit_command::Facts;
  using Intents = audit_command::Intents;
  using Attempts = audit_command::Attempts;
  std::variant<Facts, Intents, Attempts> value;
};

namespace agent_interface_command {
struct List {
  TESMAR_CLI_NAME("list");
  std::optional<std::string> agent;
  bool json = false;
};
struct Inspect {
  TESMAR_CLI_NAME("inspect");
  std::string agent_id;
  std::string interface_id;
  bool json = false;
};
}  // namespace agent_interface_command

struct AgentInterfaceCommand {
  using List = agent_interface_command::List;
  using Inspect = agent_interface_command::Inspect;
  std::variant<List, Inspect> value;
};

namespace agent_command {
struct List {
  TESMAR_CLI_NAME("list");
  bool json = false;
};
struct Inspect {
  TESMAR_CLI_NAME("inspect");
  std::string agent_id;
  bool json = false;
};
struct Trace {
  TESMAR_CLI_NAME("trace");
  std::string lineage;
  std::optional<std::string> fixture;
  std::optional<std::string> agent;
  std::optional<std::string> projection;
  std::optional<std::string> sensor;
  std::optional<std::string> proposer;
  std::optional<std::string> actor_kind;
  std::optional<std::string> relay_namespace;
  bool json = false;
};
struct Interface {
  TESMAR_CLI_NAME("interface");
  AgentInterfaceCommand command;
};
}  // namespace agent_command

struct AgentCommand {
  using List = agent_command::List;
  using Inspect = agent_command::Inspect;
  using Trace = agent_command::Trace;
  using Interface = agent_command::Interface;
  std::variant<List, Inspect, Trace, Interface> value;
};

namespace projection_command {
struct List {
  TESMAR_CLI_NAME("list");
  bool json = false;
};
struct Inspect {
  TESMAR_CLI_NAME("inspect");
  std::string projection_id;
  bool json = false;
};
}  // namespace projection_command

struct ProjectionCommand {
  using List = projection_command::List;
  using Inspect = projection_command::Inspect;
  std::variant<List, Inspect> value;
};

namespace cloud_token_command {
struct Issue {
  TESMAR_CLI_NAME("issue");
  std::vector<std::string> scopes;
  std::uint64_t expires_in_seconds = 0;
  std::optional<std::string> token_id;
  bool json = false;
};
struct Rotate {
  TESMAR_CLI_NAME("rotate");
  std::string from_token_id;
  std::vector<std::string> scopes;
  std::uint64_t expires_in_seconds = 0;
  std::optional<std::string> token_id;
  bool json = false;
};
struct Revoke {
  TESMAR_CLI_NAME("revoke");
  std::string token_id;
  std::optional<std::string> reason;
  bool json = false;
};
}  // namespace cloud_token_command

struct CloudTokenCommand {
  using Issue = cloud_token_command::Issue;
  using Rotate = cloud_token_command::Rotate;
  using Revoke = cloud_token_command::Revoke;
  std::variant<Issue, Rotate, Revoke> value;
};

namespace cloud_command {
struct Login {
  TESMAR_CLI_NAME("login");
  std::string subject;
  std::string organization;
  std::optional<std::string> management_url;
  std::optional<std::string> runtime_cell_url;
  std::optional<std::string> invite_code;
  bool wait = false;
  std::uint64_t timeout_seconds = 0;
  bool json = false;
};
struct Select {
  TESMAR_CLI_NAME("select");
  std::string project;
  std::optional<std::string> project_name;
  std::optional<std::string> app;
  std::optional<std::string> app_name;
  std::string environment;
  std::optional<std::string> environment_name;
  std::optional<std::string> organization_name;
  bool json = false;
};
struct Deploy {
  TESMAR_CLI_NAME("deploy");
  std::optional<std::string> lineage;
  bool json = false;
};
struct VerifyStatus {
  TESMAR_CLI_NAME("verify-status");
  std::optional<std::string> package_digest;
  bool json = false;
};
struct Readiness {
  TESMAR_CLI_NAME("readiness");
  bool json = false;
};
struct Token {
  TESMAR_CLI_NAME("token");
  CloudTokenCommand command;
};
struct EndpointSmoke {
  TESMAR_CLI_NAME("endpoint-smoke");
  std::optional<std::string> lineage;
  std::string token_env;
  std::optional<std::string> token;
  bool json = false;
};
struct Observe {
  TESMAR_CLI_NAME("observe");
  std::optional<std::string> lineage;
  std::string observation_class;
  std::optional<std::string> payload_json;
  std::string token_env;
  std::optional<std::string> token;
  bool json = false;
};
struct ReplayExport {
  TESMAR_CLI_NAME("replay-export");
  std::optional<std::string> lineage;
  std::optional<Path> output;
  std::string token_env;
  std::optional<std::string> token;
  bool json = false;
};
struct Promote {
  TESMAR_CLI_NAME("promote");
  std::optional<std::string> lineage;
  bool json = false;
};
struct Pause {
  TESMAR_CLI_NAME("pause");
  std::optional<std::string> lineage;
  std::optional<std::string> reason;
  bool json = false;
};
struct Rollback {
  TESMAR_CLI_NAME("rollback");
  std::optional<std::string> lineage;
  std::optional<std::string> package_digest;
  std::optional<std::string> reason;
  bool json = false;
};
struct Archive {
  TESMAR_CLI_NAME("archive");
  std::optional<std::string> lineage;
  std::optional<std::string> package_digest;
  std::optional<std::string> reason;
  bool json = false;
};
struct Status {
  TESMAR_CLI_NAME("status");
  bool json = false;
};
struct Export {
  TESMAR_CLI_NAME("export");
  std::optional<std::string> lineage;
  std::optional<Path> output;
  bool json = false;
};
}  // namespace cloud_command

struct CloudCommand {
  using Login = cloud_command::Login;
  using Select = cloud_command::Select;
  using Deploy = cloud_command::Deploy;
  using VerifyStatus = cloud_command::VerifyStatus;
  using Readiness = cloud_command::Readiness;
  using Token = cloud_command::Token;
  using EndpointSmoke = cloud_command::EndpointSmoke;
  using Observe = cloud_command::Observe;
  using ReplayExport = cloud_command::ReplayExport;
  using Promote = cloud_command::Promote;
  using Pause = cloud_command::Pause;
  using Rollback = cloud_command::Rollback;
  using Archive = cloud_command::Archive;
  using Status = cloud_command::Status;
  using Export = cloud_command::Export;
  std::variant<Login, Select, Deploy, VerifyStatus, Readiness, Token, EndpointSmoke, Observe, ReplayExport, Promote,
               Pause, Rollback, Archive, Status, Export>
      value;
};

namespace runtime_command {
struct Version {
  TESMAR_CLI_NAME("version");
  bool json = false;
};
}  // namespace runtime_command

struct RuntimeCommand {
  using Version = runtime_command::Version;
  std::variant<Version> value;
};

namespace examples_command {
struct List {
  TESMAR_CLI_NAME("list");
  bool json = false;
  bool bundle_specs = false;
};
struct Resolve {
  TESMAR_CLI_NAME("resolve");
  std::string example;
  bool json = false;
};
struct Install {
  TESMAR_CLI_NAME("install");
  std::string example;
  std::optional<Path> root;
  bool repair = false;
  bool force = false;
  bool json = false;
};
struct Sync {
  TESMAR_CLI_NAME("sync");
  std::optional<Path> root;
  std::optional<Path> config;
  bool json = false;
};
}  // namespace examples_command

struct ExamplesCommand {
  using List = examples_command::List;
  using Resolve = examples_command::Resolve;
  using Install = examples_command::Install;
  using Sync = examples_command::Sync;
  std::variant<List, Resolve, Install, Sync> value;
};

namespace templates_command {
struct List {
  TESMAR_CLI_NAME("list");
  bool json = false;
};
// `template_` is the argument `template`, a reserved word here.
struct Resolve {
  TESMAR_CLI_NAME("resolve");
  std::string template_;
  bool json = false;
};
struct Create {
  TESMAR_CLI_NAME("create");
  std::string template_;
  std::string workspace_name;
  std::optional<Path> destination_root;
  bool json = false;
};
}  // namespace templates_command

struct TemplatesCommand {
  using List = templates_command::List;
  using Resolve = templates_command::Resolve;
  using Create = templates_command::Create;
  std::variant<List, Resolve, Create> value;
};

namespace command {
struct Scaffold {
  TESMAR_CLI_NAME("scaffold");
  Path app_name;
  std::optional<std::string> agents;
  std::optional<std::string> pattern;
};
struct Dev {
  TESMAR_CLI_NAME("dev");
};
struct Serve {
  TESMAR_CLI_NAME("serve");
  std::string host;
  std::uint16_t port = 0;
  bool allow_non_loopback = false;
  std::optional<std::string> auth_token_env;
  bool json = false;
};
struct Replay {
  TESMAR_CLI_NAME("replay");
  std::optional<std::string> lineage;
  std::string fixture;
};
struct Observe {
  TESMAR_CLI_NAME("observe");
  std::optional<std::string> kind;
  std::optional<std::string> payload;
  std::optional<Path> payload_file;
  std::optional<Path> jsonl;
  std::optional<std::string> lineage;
  bool create_lineage = false;
  std::optional<std::string> source;
  std::optional<std::string> actor;
  std::optional<std::string> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
  std::vector<std::string> write_metadata;
  std::optional<std::string> write_policy;
  std::optional<std::string> timestamp;
  std::optional<std::string> idempotency_key;
  bool json = false;
};
struct Activation {
  TESMAR_CLI_NAME("activation");
  ActivationCommand command;
};
struct Run {
  TESMAR_CLI_NAME("run");
  bool once = false;
  std::optional<RunUntilArg> until;
  std::optional<std::string> lineage;
  bool shadow = false;
  bool require_effect_authority = false;
  std::uint32_t max_rounds = 0;
  std::uint32_t max_effects = 0;
  bool json = false;
};
struct ShrinkFixture {
  TESMAR_CLI_NAME("shrink-fixture");
  std::string fixture;
  std::optional<std::string> output;
};
struct Fixture {
  TESMAR_CLI_NAME("fixture");
  FixtureCommand command;
};
struct Verify {
  TESMAR_CLI_NAME("verify");
  std::optional<std::string> fixture;
  std::optional<std::string> composition_report;
};
// The only group whose subcommand may be left out: "studio" alone runs itself.
struct Studio {
  TESMAR_CLI_NAME("studio");
  std::optional<StudioCommand> command;
  std::optional<std::string> lineage;
  bool snapshot = false;
};
struct Stats {
  TESMAR_CLI_NAME("stats");
};
struct Gc {
  TESMAR_CLI_NAME("gc");
  bool dry_run = false;
};
struct Lineage {
  TESMAR_CLI_NAME("lineage");
  LineageCommand command;
};
struct Reconcile {
  TESMAR_CLI_NAME("reconcile");
  ReconcileCommand command;
};
struct Contradiction {
  TESMAR_CLI_NAME("contradiction");
  ContradictionCommand command;
};
struct Export {
  TESMAR_CLI_NAME("export");
  ExportCommand command;
};
struct Composition {
  TESMAR_CLI_NAME("composition");
  CompositionCommand command;
};
struct Audit {
  TESMAR_CLI_NAME("audit");
  AuditCommand command;
};
struct Agent {
  TESMAR_CLI_NAME("agent");
  AgentCommand command;
};
struct Projection {
  TESMAR_CLI_NAME("projection");
  ProjectionCommand command;
};
struct Cloud {
  TESMAR_CLI_NAME("cloud");
  CloudCommand command;
};
struct Runtime {
  TESMAR_CLI_NAME("runtime");
  RuntimeCommand command;
};
struct Examples {
  TESMAR_CLI_NAME("examples");
  ExamplesCommand command;
};
struct Templates {
  TESMAR_CLI_NAME("templates");
  TemplatesCommand command;
};
struct SelfUpdate {
  TESMAR_CLI_NAME("self-update");
  bool check = false;
};
}  // namespace command

struct Command {
  using Scaffold = command::Scaffold;
  using Dev = command::Dev;
  using Serve = command::Serve;
  using Replay = command::Replay;
  using Observe = command::Observe;
  using Activation = command::Activation;
  using Run = command::Run;
  using ShrinkFixture = command::ShrinkFixture;
  using Fixture = command::Fixture;
  using Verify = command::Verify;
  using Studio = command::Studio;
  using Stats = command::Stats;
  using Gc = command::Gc;
  using Lineage = command::Lineage;
  using Reconcile = command::Reconcile;
  using Contradiction = command::Contradiction;
  using Export = command::Export;
  using Composition = command::Composition;
  using Audit = command::Audit;
  using Agent = command::Agent;
  using Projection = command::Projection;
  using Cloud = command::Cloud;
  using Runtime = command::Runtime;
  using Examples = command::Examples;
  using Templates = command::Templates;
  using SelfUpdate = command::SelfUpdate;

  std::variant<Scaffold, Dev, Serve, Replay, Observe, Activation, Run, ShrinkFixture, Fixture, Verify, Studio, Stats,
               Gc, Lineage, Reconcile, Contradiction, Export, Composition, Audit, Agent, Projection, Cloud, Runtime,
               Examples, Templates, SelfUpdate>
      value;
};

#undef TESMAR_CLI_NAME

struct Cli {
  Command command;
};

// The words that name the chosen command below the root, as typed: "cloud token issue".
std::string command_path(const Command& command);

}  // namespace tesmar::cli::grammar
