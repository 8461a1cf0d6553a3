#include "cli/grammar/command_table.hpp"

namespace tesmar::cli::grammar {
namespace {

using enum ValueType;

// ---- app, development and run commands ----

constexpr ArgDef kScaffold[] = {
    positional("app_name", Path),
    option("agents").shown_as("NAMES"),
    option("pattern").conflicts_with("agents").described(
        "Pattern-aware scaffold: `sensor` emits a `candidate.*` starter, `decision` emits a "
        "`proposal.*` starter, and `chat` emits a ratified assistant-message starter. All pass "
        "`tesmar verify`"),
};

constexpr ArgDef kServe[] = {
    option("host").defaults_to("127.0.0.1"),
    option("port", U16).defaults_to("8787"),
    flag("allow_non_loopback"),
    option("auth_token_env"),
    flag("json"),
};

constexpr ArgDef kReplay[] = {
    option("lineage"),
    positional("fixture"),
};

constexpr ArgDef kObserve[] = {
    option("kind"),
    option("payload").conflicts_with("payload_file jsonl"),
    option("payload_file", Path).conflicts_with("payload jsonl"),
    option("jsonl", Path).conflicts_with("payload payload_file"),
    option("lineage"),
    flag("create_lineage"),
    option("source"),
    option("actor"),
    option("actor_kind"),
    option("session_id"),
    option("tenant_id"),
    option("scopes").typed_as("scope").repeated(),
    option("write_metadata").shown_as("KEY=VALUE").repeated(),
    option("write_policy"),
    option("timestamp"),
    option("idempotency_key"),
    flag("json"),
};

constexpr ArgDef kActivationShow[] = {option("lineage"), flag("json")};
constexpr ArgDef kActivationPromote[] = {
    option("lineage"),
    flag("select_for_live"),
    option("reason"),
    flag("json"),
};
constexpr CommandDef kActivation[] = {
    {.name = "show", .args = kActivationShow},
    {.name = "promote", .args = kActivationPromote},
};

constexpr ArgDef kRun[] = {
    flag("once").conflicts_with("until"),
    choice_option("until", kRunUntilChoices),
    option("lineage"),
    flag("shadow").conflicts_with("require_effect_authority"),
    flag("require_effect_authority").conflicts_with("shadow"),
    option("max_rounds", U32).defaults_to("10"),
    option("max_effects", U32).defaults_to("20"),
    flag("json"),
};

constexpr ArgDef kStudio[] = {option("lineage"), flag("snapshot")};
constexpr ArgDef kStudioServe[] = {
    option("addr").defaults_to("127.0.0.1:0"),
    flag("allow_local_auth_fixture"),
    flag("json"),
};
constexpr CommandDef kStudioSub[] = {{.name = "serve", .args = kStudioServe}};

constexpr ArgDef kGc[] = {flag("dry_run")};

constexpr CommandDef kLineage[] = {{.name = "fork"}};

constexpr ArgDef kJsonOnly[] = {flag("json")};
constexpr CommandDef kRuntime[] = {{.name = "version", .args = kJsonOnly}};

constexpr ArgDef kSelfUpdate[] = {
    flag("check").described("Only check for updates without installing"),
};

// ---- verification and fixture commands ----

constexpr ArgDef kVerify[] = {option("fixture"), option("composition_report")};
constexpr ArgDef kShrinkFixture[] = {positional("fixture"), option("output")};

constexpr ArgDef kFixtureTemplate[] = {
    choice_positional("kind", kFixtureTemplateKindChoices),
    positional("name"),
    option("output"),
    flag("force"),
};
constexpr ArgDef kFixturePromote[] = {
    positional("counterexample"),
    positional("name"),
    option("output"),
    flag("force"),
};
constexpr ArgDef kFixtureReview[] = {
    positional("fixture"),
    choice_option("persona", kFixturePersonaChoices).defaults_to("developer"),
};
// Zero or more paths: the command may be given none at all.
constexpr ArgDef kFixtureMigrate[] = {
    ArgDef{.id = "paths", .form = ArgForm::Positional, .type = Path, .repeatable = true},
    flag("check"),
};
constexpr CommandDef kFixture[] = {
    {.name = "template", .args = kFixtureTemplate},
    {.name = "promote-counterexample", .args = kFixturePromote},
    {.name = "review", .args = kFixtureReview},
    {.name = "migrate-observed-at", .args = kFixtureMigrate},
};

// ---- inspection and resolution commands ----

constexpr ArgDef kReconcileInspect[] = {choice_option("session", kReconcileSessionChoices)};
constexpr ArgDef kReconcileResolve[] = {
    positional("attempt_id"),
    choice_positional("resolution", kReconcileResolutionChoices),
};
constexpr CommandDef kReconcile[] = {
    {.name = "inspect", .args = kReconcileInspect},
    {.name = "resolve", .args = kReconcileResolve},
};

constexpr ArgDef kContradictionDecide[] = {
    positional("contradiction_id"),
    choice_option("decision", kContradictionDecisionChoices).required_arg(),
    option("note"),
};
constexpr CommandDef kContradiction[] = {
    {.name = "list"},
    {.name = "preview", .args = kContradictionDecide},
    {.name = "resolve", .args = kContradictionDecide},
};

constexpr ArgDef kCompositionCheck[] = {option("report")};
constexpr ArgDef kCompositionVerify[] = {positional("report")};
constexpr CommandDef kComposition[] = {
    {.name = "check", .args = kCompositionCheck},
    {.name = "verify-report", .args = kCompositionVerify},
};

constexpr ArgDef kAuditRange[] = {
    option("lineage").required_arg(),
    option("from_head", U64).typed_as("from").required_arg(),
    option("to_head", U64).typed_as("to").required_arg(),
};
constexpr ArgDef kAuditAttempts[] = {option("lineage").required_arg()};
constexpr CommandDef kAudit[] = {
    {.name = "facts", .args = kAuditRange},
    {.name = "intents", .args = kAuditRange},
    {.name = "attempts", .args = kAuditAttempts},
};

constexpr ArgDef kAgentInspect[] = {positional("agent_id"), flag("json")};
constexpr ArgDef kAgentTrace[] = {
    option("lineage").defaults_to("default"),
    option("fixture"),
    option("agent"),
    option("projection"),
    option("sensor"),
    option("proposer"),
    option("actor_kind"),
    option("relay_namespace"),
    flag("json"),
};
constexpr ArgDef kAgentInterfaceList[] = {option("agent"), flag("json")};
constexpr ArgDef kAgentInterfaceInspect[] = {
    positional("agent_id"),
    positional("interface_id"),
    flag("json"),
};
constexpr CommandDef kAgentInterface[] = {
    {.name = "list", .args = kAgentInterfaceList},
    {.name = "inspect", .args = kAgentInterfaceInspect},
};
constexpr CommandDef kAgent[] = {
    {.name = "list", .args = kJsonOnly},
    {.name = "inspect", .args = kAgentInspect},
    {.name = "trace", .args = kAgentTrace},
    {.name = "interface", .subcommands = kAgentInterface, .subcommand_required = true},
};

constexpr ArgDef kProjectionInspect[] = {positional("projection_id"), flag("json")};
constexpr CommandDef kProjection[] = {
    {.name = "list", .args = kJsonOnly},
    {.name = "inspect", .args = kProjectionInspect},
};

// ---- export, example and template commands ----

constexpr ArgDef kLineageOnly[] = {option("lineage")};
constexpr ArgDef kFixtureOnly[] = {option("fixture")};
constexpr ArgDef kExportProjection[] = {
    positional("projection"),
    option("lineage"),
    option("actor_id"),
    option("actor_kind"),
    option("session_id"),
    option("tenant_id"),
    option("scopes").typed_as("scope").repeated(),
};
constexpr CommandDef kExport[] = {
    {.name = "observations", .args = kLineageOnly},
    {.name = "facts", .args = kLineageOnly},
    {.name = "projection", .args = kExportProjection},
    {.name = "evaluation-package"},
    {.name = "verification-bundle", .args = kFixtureOnly},
    {.name = "migration-package", .args = kLineageOnly},
    {.name = "graph-bundle", .args = kFixtureOnly},
    {.name = "benchmark-report", .args = kFixtureOnly},
    {.name = "composition-analysis"},
};

constexpr ArgDef kExamplesList[] = {flag("json"), flag("bundle_specs").conflicts_with("json")};
constexpr ArgDef kExamplesResolve[] = {positional("example"), flag("json")};
constexpr ArgDef kExamplesInstall[] = {
    positional("example"), option("root", Path), flag("repair"), flag("force"), flag("json"),
};
constexpr ArgDef kExamplesSync[] = {option("root", Path), option("config", Path), flag("json")};
constexpr CommandDef kExamples[] = {
    {.name = "list", .args = kExamplesList},
    {.name = "resolve", .args = kExamplesResolve},
    {.name = "install", .args = kExamplesInstall},
    {.name = "sync", .args = kExamplesSync},
};

constexpr ArgDef kTemplatesResolve[] = {positional("template"), flag("json")};
constexpr ArgDef kTemplatesCreate[] = {
    positional("template"),
    positional("workspace_name"),
    option("destination_root", Path).also_typed_as("root"),
    flag("json"),
};
constexpr CommandDef kTemplates[] = {
    {.name = "list", .args = kJsonOnly},
    {.name = "resolve", .args = kTemplatesResolve},
    {.name = "create", .args = kTemplatesCreate},
};

// ---- cloud ----

constexpr ArgDef kCloudLogin[] = {
    option("subject").defaults_to("local-user"),
    option("organization").defaults_to("local-org"),
    option("management_url"),
    option("runtime_cell_url"),
    option("invite_code"),
    flag("wait"),
    option("timeout_seconds", U64).defaults_to("300"),
    flag("json"),
};
constexpr ArgDef kCloudSelect[] = {
    option("project").required_arg(),
    option("project_name"),
    option("app"),
    option("app_name"),
    option("environment").defaults_to("dev"),
    option("environment_name"),
    option("organization_name"),
    flag("json"),
};
constexpr ArgDef kCloudLineage[] = {option("lineage"), flag("json")};
constexpr ArgDef kCloudVerifyStatus[] = {option("package_digest"), flag("json")};
constexpr ArgDef kCloudTokenIssue[] = {
    option("scopes").typed_as("scope").repeated(),
    option("expires_in_seconds", U64).defaults_to("300"),
    option("token_id"),
    flag("json"),
};
constexpr ArgDef kCloudTokenRotate[] = {
    option("from_token_id").required_arg(),
    option("scopes").typed_as("scope").repeated(),
    option("expires_in_seconds", U64).defaults_to("300"),
    option("token_id"),
    flag("json"),
};
constexpr ArgDef kCloudTokenRevoke[] = {
    option("token_id").required_arg(),
    option("reason"),
    flag("json"),
};
constexpr CommandDef kCloudToken[] = {
    {.name = "issue", .args = kCloudTokenIssue},
    {.name = "rotate", .args = kCloudTokenRotate},
    {.name = "revoke", .args = kCloudTokenRevoke},
};
constexpr ArgDef kCloudEndpointSmoke[] = {
    option("lineage"),
    option("token_env").defaults_to("TESMAR_RUNTIME_TOKEN"),
    option("token"),
    flag("json"),
};
constexpr ArgDef kCloudObserve[] = {
    option("lineage"),      option("observation_class").typed_as("class").defaults_to("cli.observation"),
    option("payload_json"), option("token_env").defaults_to("TESMAR_RUNTIME_TOKEN"),
    option("token"),        flag("json"),
};
constexpr ArgDef kCloudReplayExport[] = {
    option("lineage"), option("output", Path), option("token_env").defaults_to("TESMAR_RUNTIME_TOKEN"),
    option("token"),   flag("json"),
};
constexpr ArgDef kCloudPause[] = {option("lineage"), option("reason"), flag("json")};
constexpr ArgDef kCloudRevert[] = {
    option("lineage"),
    option("package_digest"),
    option("reason"),
    flag("json"),
};
constexpr ArgDef kCloudExport[] = {option("lineage"), option("output", Path), flag("json")};
constexpr CommandDef kCloud[] = {
    {.name = "login", .args = kCloudLogin},
    {.name = "select", .args = kCloudSelect},
    {.name = "deploy", .args = kCloudLineage},
    {.name = "verify-status", .args = kCloudVerifyStatus},
    {.name = "readiness", .args = kJsonOnly},
    {.name = "token", .subcommands = kCloudToken, .subcommand_required = true},
    {.name = "endpoint-smoke", .args = kCloudEndpointSmoke},
    {.name = "observe", .args = kCloudObserve},
    {.name = "replay-export", .args = kCloudReplayExport},
    {.name = "promote", .args = kCloudLineage},
    {.name = "pause", .args = kCloudPause},
    {.name = "rollback", .args = kCloudRevert},
    {.name = "archive", .args = kCloudRevert},
    {.name = "status", .args = kJsonOnly},
    {.name = "export", .args = kCloudExport},
};

// ---- the top level, in the order help lists it and the records declare it ----

constexpr CommandDef kTopLevel[] = {
    {.name = "scaffold", .args = kScaffold},
    {.name = "dev"},
    {.name = "serve", .args = kServe},
    {.name = "replay", .args = kReplay},
    {.name = "observe", .args = kObserve},
    {.name = "activation", .subcommands = kActivation, .subcommand_required = true},
    {.name = "run", .args = kRun},
    {.name = "shrink-fixture", .args = kShrinkFixture},
    {.name = "fixture", .subcommands = kFixture, .subcommand_required = true},
    {.name = "verify", .args = kVerify},
    // The one command with both arguments and a subcommand, which may be left out.
    {.name = "studio", .args = kStudio, .subcommands = kStudioSub},
    {.name = "stats"},
    {.name = "gc", .args = kGc},
    {.name = "lineage", .subcommands = kLineage, .subcommand_required = true},
    {.name = "reconcile", .subcommands = kReconcile, .subcommand_required = true},
    {.name = "contradiction", .subcommands = kContradiction, .subcommand_required = true},
    {.name = "export", .subcommands = kExport, .subcommand_required = true},
    {.name = "composition", .subcommands = kComposition, .subcommand_required = true},
    {.name = "audit", .subcommands = kAudit, .subcommand_required = true},
    {.name = "agent", .subcommands = kAgent, .subcommand_required = true},
    {.name = "projection", .subcommands = kProjection, .subcommand_required = true},
    {.name = "cloud", .subcommands = kCloud, .subcommand_required = true},
    {.name = "runtime", .subcommands = kRuntime, .subcommand_required = true},
    {.name = "examples", .subcommands = kExamples, .subcommand_required = true},
    {.name = "templates", .subcommands = kTemplates, .subcommand_required = true},
    {.name = "self-update", .args = kSelfUpdate, .about = "Check for and install the latest version of tesmar"},
};

constexpr CommandDef kRoot = {
    .name = kProgramName,
    .subcommands = kTopLevel,
    .subcommand_required = true,
    .about = "Tesmar development shell and parser utilities",
};

}  // namespace

std::vector<std::string_view> split_blanks(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    auto blank = list.find(' ');
    auto word = list.substr(0, blank);
    if (!word.empty()) out.push_back(word);
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return out;
}

const CommandDef& root_command() { return kRoot; }

std::string long_name(const ArgDef& arg) {
  std::string name(arg.long_name.empty() ? arg.id : arg.long_name);
  for (auto& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

std::string value_name(const ArgDef& arg) {
  if (!arg.value_name.empty()) return std::string(arg.value_name);
  std::string name(arg.id);
  for (auto& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::vector<std::string_view> choice_texts(const ArgDef& arg) { return split_blanks(arg.choices); }
std::vector<std::string_view> conflict_ids(const ArgDef& arg) { return split_blanks(arg.conflicts); }

const CommandDef* find_subcommand(const CommandDef& command, std::string_view name) {
  for (const auto& sub : command.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

}  // namespace tesmar::cli::grammar
