// Reads the parser's matches into the records: each record names its fields by argument id,
// and every value is taken out of the matches exactly once.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "cli/grammar/parser.hpp"

namespace tesmar::cli::grammar {
namespace {

// The table and the records disagree: a programming error, never a usage problem.
[[noreturn]] void internal_fault(std::string_view what, std::string_view id) {
  std::fprintf(stderr, "internal error: %.*s `%.*s`\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(id.size()), id.data());
  std::abort();
}

class Reader {
 public:
  explicit Reader(Matches& matches) : matches_(matches) {}

  Matches& matches() { return matches_; }
  // The first failure, or nothing.
  const ReadError* error() const { return failed_ ? &error_ : nullptr; }
  void fail(ReadError error) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(error);
  }

  std::optional<std::string> opt_text(std::string_view id) { return take_one(id, ValueType::Text); }
  std::string text(std::string_view id) { return required(id, take_one(id, ValueType::Text)); }
  std::optional<Path> opt_path(std::string_view id) {
    auto value = take_one(id, ValueType::Path);
    if (!value) return std::nullopt;
    return Path(std::move(*value));
  }
  Path path(std::string_view id) { return Path(required(id, take_one(id, ValueType::Path))); }
  bool flag(std::string_view id) { return required(id, take_one(id, ValueType::Bool)) == "true"; }
  std::uint16_t u16(std::string_view id) { return number<std::uint16_t>(id, ValueType::U16); }
  std::uint32_t u32(std::string_view id) { return number<std::uint32_t>(id, ValueType::U32); }
  std::uint64_t u64(std::string_view id) { return number<std::uint64_t>(id, ValueType::U64); }
  std::vector<std::string> texts(std::string_view id) { return take_all(id, ValueType::Text); }
  std::vector<Path> paths(std::string_view id) {
    std::vector<Path> out;
    for (auto& value : take_all(id, ValueType::Path)) out.emplace_back(std::move(value));
    return out;
  }
  template <class E>
  std::optional<E> opt_choice(std::string_view id) {
    const auto index = find(id, ValueType::Choice);
    auto value = take_one(id, ValueType::Choice);
    if (!value) return std::nullopt;
    const auto choices = choice_texts(matches_.command->args[index]);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == *value) return static_cast<E>(i);
    }
    internal_fault("value outside the choices of", id);
  }
  template <class E>
  E choice(std::string_view id) {
    auto value = opt_choice<E>(id);
    if (!value) {
      missing(id);
      return E{};
    }
    return *value;
  }

 private:
  std::size_t find(std::string_view id, ValueType type) {
    const auto& args = matches_.command->args;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].id != id) continue;
      if (args[i].type != type) internal_fault("value of another type under", id);
      return i;
    }
    internal_fault("no argument defined for", id);
  }
  std::optional<std::string> take_one(std::string_view id, ValueType type) {
    auto& values = matches_.values[find(id, type)];
    if (values.empty()) return std::nullopt;
    std::string value = std::move(values.front());
    values.clear();
    return value;
  }
  std::vector<std::string> take_all(std::string_view id, ValueType type) {
    return std::exchange(matches_.values[find(id, type)], {});
  }
  void missing(std::string_view id) {
    fail({ReadErrorKind::MissingRequiredArgument,
          "the following required argument was not provided: " + std::string(id)});
  }
  std::string required(std::string_view id, std::optional<std::string> value) {
    if (!value) {
      missing(id);
      return {};
    }
    return std::move(*value);
  }
  template <class Int>
  Int number(std::string_view id, ValueType type) {
    auto value = take_one(id, type);
    if (!value) {
      missing(id);
      return 0;
    }
    Int out{};
    std::from_chars(value->data(), value->data() + value->size(), out);
    return out;
  }

  Matches& matches_;
  bool failed_ = false;
  ReadError error_;
};

template <class Group>
std::expected<Group, ReadError> read_group(Matches& level);

template <class Group>
void read_nested(Reader& r, Group& into) {
  auto group = read_group<Group>(r.matches());
  if (!group) {
    r.fail(std::move(group.error()));
    return;
  }
  into = std::move(*group);
}

// ---- fields of each record, in declaration order ----

void read_fields(Reader& r, ActivationCommand::Show& c) {
  c.lineage = r.opt_text("lineage");
  c.json = r.flag("json");
}
void read_fields(Reader& r, ActivationCommand::Promote& c) {
  c.lineage = r.opt_text("lineage");
  c.select_for_live = r.flag("select_for_live");
  c.reason = r.opt_text("reason");
  c.json = r.flag("json");
}

void read_fields(Reader& r, FixtureCommand::Template& c) {
  c.kind = r.choice<FixtureTemplateKindArg>("kind");
  c.name = r.text("name");
  c.output = r.opt_text("output");
  c.force = r.flag("force");
}
void read_fields(Reader& r, FixtureCommand::PromoteCounterexample& c) {
  c.counterexample = r.text("counterexample");
  c.name = r.text("name");
  c.output = r.opt_text("output");
  c.force = r.flag("force");
}
void read_fields(Reader& r, FixtureCommand::Review& c) {
  c.fixture = r.text("fixture");
  c.persona = r.choice<FixturePersonaArg>("persona");
}
void read_fields(Reader& r, FixtureCommand::MigrateObservedAt& c) {
  c.paths = r.paths("paths");
  c.check = r.flag("check");
}

void read_fields(Reader& r, StudioCommand::Serve& c) {
  c.addr = r.text("addr");
  c.allow_local_auth_fixture = r.flag("allow_local_auth_fixture");
  c.json = r.flag("json");
}

void read_fields(Reader&, LineageCommand::Fork&) {}

void read_fields(Reader& r, ReconcileCommand::Inspect& c) { c.session = r.opt_choice<ReconcileSessionArg>("session"); }
void read_fields(Reader& r, ReconcileCommand::Resolve& c) {
  c.attempt_id = r.text("attempt_id");
  c.resolution = r.choice<ReconcileResolutionArg>("resolution");
}

void read_fields(Reader&, ContradictionCommand::List&) {}
template <class Decide>
requires std::same_as<Decide, ContradictionCommand::Preview> || std::same_as<Decide, ContradictionCommand::Resolve>
void read_fields(Reader& r, Decide& c) {
  c.contradiction_id = r.text("contradiction_id");
  c.decision = r.choice<ContradictionDecisionArg>("decision");
  c.note = r.opt_text("note");
}

template <class WithLineage>
requires std::same_as<WithLineage, ExportCommand::Observations> || std::same_as<WithLineage, ExportCommand::Facts> ||
    std::same_as<WithLineage, ExportCommand::MigrationPackage>
void read_fields(Reader& r, WithLineage& c) { c.lineage = r.opt_text("lineage"); }
void read_fields(Reader& r, ExportCommand::Projection& c) {
  c.projection = r.text("projection");
  c.lineage = r.opt_text("lineage");
  c.actor_id = r.opt_text("actor_id");
  c.actor_kind = r.opt_text("actor_kind");
  c.session_id = r.opt_text("session_id");
  c.tenant_id = r.opt_text("tenant_id");
  c.scopes = r.texts("scopes");
}
void read_fields(Reader&, ExportCommand::EvaluationPackage&) {}
template <class WithFixture>
requires std::same_as<WithFixture, ExportCommand::VerificationBundle> ||
    std::same_as<WithFixture, ExportCommand::GraphBundle> || std::same_as<WithFixture, ExportCommand::BenchmarkReport>
void read_fields(Reader& r, WithFixture& c) { c.fixture = r.opt_text("fixture"); }
void read_fields(Reader&, ExportCommand::CompositionAnalysis&) {}

void read_fields(Reader& r, CompositionCommand::Check& c) { c.report = r.opt_text("report"); }
void read_fields(Reader& r, CompositionCommand::VerifyReport& c) { c.report = r.text("report"); }

template <class Range>
requires std::same_as<Range, AuditCommand::Facts> || std::same_as<Range, AuditCommand::Intents>
void read_fields(Reader& r, Range& c) {
  c.lineage = r.text("lineage");
  c.from_head = r.u64("from_head");
  c.to_head = r.u64("to_head");
}
void read_fields(Reader& r, AuditCommand::Attempts& c) { c.lineage = r.text("lineage"); }

void read_fields(Reader& r, AgentInterfaceCommand::List& c) {
  c.agent = r.opt_text("agent");
  c.json = r.flag("json");
}
void read_fields(Reader& r, AgentInterfaceCommand::Inspect& c) {
  c.agent_id = r.text("agent_id");
  c.interface_id = r.text("interface_id");
  c.json = r.flag("json");
}

void read_fields(Reader& r, AgentCommand::Inspect& c) {
  c.agent_id = r.text("agent_id");
  c.json = r.flag("json");
}
void read_fields(Reader& r, AgentCommand::Trace& c) {
  c.lineage = r.text("lineage");
  c.fixture = r.opt_text("fixture");
  c.agent = r.opt_text("agent");
  c.projection = r.opt_text("projection");
  c.sensor = r.opt_text("sensor");
  c.proposer = r.opt_text("proposer");
  c.actor_kind = r.opt_text("actor_kind");
  c.relay_namespace = r.opt_text("relay_namespace");
  c.json = r.flag("json");
}

void read_fields(Reader& r, ProjectionCommand::Inspect& c) {
  c.projection_id = r.text("projection_id");
  c.json = r.flag("json");
}

void read_fields(Reader& r, CloudTokenCommand::Issue& c) {
  c.scopes = r.texts("scopes");
  c.expires_in_seconds = r.u64("expires_in_seconds");
  c.token_id = r.opt_text("token_id");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudTokenCommand::Rotate& c) {
  c.from_token_id = r.text("from_token_id");
  c.scopes = r.texts("scopes");
  c.expires_in_seconds = r.u64("expires_in_seconds");
  c.token_id = r.opt_text("token_id");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudTokenCommand::Revoke& c) {
  c.token_id = r.text("token_id");
  c.reason = r.opt_text("reason");
  c.json = r.flag("json");
}

void read_fields(Reader& r, CloudCommand::Login& c) {
  c.subject = r.text("subject");
  c.organization = r.text("organization");
  c.management_url = r.opt_text("management_url");
  c.runtime_cell_url = r.opt_text("runtime_cell_url");
  c.invite_code = r.opt_text("invite_code");
  c.wait = r.flag("wait");
  c.timeout_seconds = r.u64("timeout_seconds");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::Select& c) {
  c.project = r.text("project");
  c.project_name = r.opt_text("project_name");
  c.app = r.opt_text("app");
  c.app_name = r.opt_text("app_name");
  c.environment = r.text("environment");
  c.environment_name = r.opt_text("environment_name");
  c.organization_name = r.opt_text("organization_name");
  c.json = r.flag("json");
}
template <class WithLineage>
requires std::same_as<WithLineage, CloudCommand::Deploy> || std::same_as<WithLineage, CloudCommand::Promote>
void read_fields(Reader& r, WithLineage& c) {
  c.lineage = r.opt_text("lineage");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::VerifyStatus& c) {
  c.package_digest = r.opt_text("package_digest");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::EndpointSmoke& c) {
  c.lineage = r.opt_text("lineage");
  c.token_env = r.text("token_env");
  c.token = r.opt_text("token");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::Observe& c) {
  c.lineage = r.opt_text("lineage");
  c.observation_class = r.text("observation_class");
  c.payload_json = r.opt_text("payload_json");
  c.token_env = r.text("token_env");
  c.token = r.opt_text("token");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::ReplayExport& c) {
  c.lineage = r.opt_text("lineage");
  c.output = r.opt_path("output");
  c.token_env = r.text("token_env");
  c.token = r.opt_text("token");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::Pause& c) {
  c.lineage = r.opt_text("lineage");
  c.reason = r.opt_text("reason");
  c.json = r.flag("json");
}
template <class Revert>
requires std::same_as<Revert, CloudCommand::Rollback> || std::same_as<Revert, CloudCommand::Archive>
void read_fields(Reader& r, Revert& c) {
  c.lineage = r.opt_text("lineage");
  c.package_digest = r.opt_text("package_digest");
  c.reason = r.opt_text("reason");
  c.json = r.flag("json");
}
void read_fields(Reader& r, CloudCommand::Export& c) {
  c.lineage = r.opt_text("lineage");
  c.output = r.opt_path("output");
  c.json = r.flag("json");
}

void read_fields(Reader& r, ExamplesCommand::List& c) {
  c.json = r.flag("json");
  c.bundle_specs = r.flag("bundle_specs");
}
void read_fields(Reader& r, ExamplesCommand::Resolve& c) {
  c.example = r.text("example");
  c.json = r.flag("json");
}
void read_fields(Reader& r, ExamplesCommand::Install& c) {
  c.example = r.text("example");
  c.root = r.opt_path("root");
  c.repair = r.flag("repair");
  c.force = r.flag("force");
  c.json = r.flag("json");
}
void read_fields(Reader& r, ExamplesCommand::Sync& c) {
  c.root = r.opt_path("root");
  c.config = r.opt_path("config");
  c.json = r.flag("json");
}

void read_fields(Reader& r, TemplatesCommand::Resolve& c) {
  c.template_ = r.text("template");
  c.json = r.flag("json");
}
void read_fields(Reader& r, TemplatesCommand::Create& c) {
  c.template_ = r.text("template");
  c.workspace_name = r.text("workspace_name");
  c.destination_root = r.opt_path("destination_root");
  c.json = r.flag("json");
}

void read_fields(Reader& r, Command::Scaffold& c) {
  c.app_name = r.path("app_name");
  c.agents = r.opt_text("agents");
  c.pattern = r.opt_text("pattern");
}
void read_fields(Reader&, Command::Dev&) {}
void read_fields(Reader& r, Command::Serve& c) {
  c.host = r.text("host");
  c.port = r.u16("port");
  c.allow_non_loopback = r.flag("allow_non_loopback");
  c.auth_token_env = r.opt_text("auth_token_env");
  c.json = r.flag("json");
}
void read_fields(Reader& r, Command::Replay& c) {
  c.lineage = r.opt_text("lineage");
  c.fixture = r.text("fixture");
}
void read_fields(Reader& r, Command::Observe& c) {
  c.kind = r.opt_text("kind");
  c.payload = r.opt_text("payload");
  c.payload_file = r.opt_path("payload_file");
  c.jsonl = r.opt_path("jsonl");
  c.lineage = r.opt_text("lineage");
  c.create_lineage = r.flag("create_lineage");
  c.source = r.opt_text("source");
  c.actor = r.opt_text("actor");
  c.actor_kind = r.opt_text("actor_kind");
  c.session_id = r.opt_text("session_id");
  c.tenant_id = r.opt_text("tenant_id");
  c.scopes = r.texts("scopes");
  c.write_metadata = r.texts("write_metadata");
  c.write_policy = r.opt_text("write_policy");
  c.timestamp = r.opt_text("timestamp");
  c.idempotency_key = r.opt_text("idempotency_key");
  c.json = r.flag("json");
}
void read_fields(Reader& r, Command::Run& c) {
  c.once = r.flag("once");
  c.until = r.opt_choice<RunUntilArg>("until");
  c.lineage = r.opt_text("lineage");
  c.shadow = r.flag("shadow");
  c.require_effect_authority = r.flag("require_effect_authority");
  c.max_rounds = r.u32("max_rounds");
  c.max_effects = r.u32("max_effects");
  c.json = r.flag("json");
}
void read_fields(Reader& r, Command::ShrinkFixture& c) {
  c.fixture = r.text("fixture");
  c.output = r.opt_text("output");
}
void read_fields(Reader& r, Command::Verify& c) {
  c.fixture = r.opt_text("fixture");
  c.composition_report = r.opt_text("composition_report");
}
void read_fields(Reader& r, Command::Studio& c) {
  // Its one subcommand may be left out: "studio" alone runs the studio itself.
  if (r.matches().subcommand && r.matches().subcommand->command->name == StudioCommand::Serve::kName) {
    StudioCommand nested;
    read_nested(r, nested);
    c.command = std::move(nested);
  }
  c.lineage = r.opt_text("lineage");
  c.snapshot = r.flag("snapshot");
}
void read_fields(Reader&, Command::Stats&) {}
void read_fields(Reader& r, Command::Gc& c) { c.dry_run = r.flag("dry_run"); }
void read_fields(Reader& r, Command::SelfUpdate& c) { c.check = r.flag("check"); }

// The records whose only field is a json flag.
template <class T>
requires std::same_as<T, AgentCommand::List> || std::same_as<T, ProjectionCommand::List> ||
    std::same_as<T, CloudCommand::Readiness> || std::same_as<T, CloudCommand::Status> ||
    std::same_as<T, RuntimeCommand::Version> || std::same_as<T, TemplatesCommand::List>
void read_fields(Reader& r, T& c) { c.json = r.flag("json"); }

// A variant that opens a nested group: its one field `command`.
template <class T>
requires requires(T t) { t.command.value; }
void read_fields(Reader& r, T& c) { read_nested(r, c.command); }

template <class Group, std::size_t... I>
std::expected<Group, ReadError> read_chosen(Matches& chosen, std::index_sequence<I...>) {
  using Variant = decltype(Group::value);
  std::optional<std::expected<Group, ReadError>> result;
  auto try_one = [&]<std::size_t N>() {
    using Alternative = std::variant_alternative_t<N, Variant>;
    if (result || chosen.command->name != Alternative::kName) return;
    Alternative record{};
    Reader reader(chosen);
    read_fields(reader, record);
    for (std::size_t i = 0; i < chosen.values.size(); ++i) {
      // Every argument fills exactly one field: a value left behind has no field to go to.
      if (!reader.error() && !chosen.values[i].empty()) {
        internal_fault("no record field reads", chosen.command->args[i].id);
      }
    }
    if (reader.error()) {
      result = std::unexpected(*reader.error());
    } else {
      result = Group{Variant(std::in_place_index<N>, std::move(record))};
    }
  };
  (try_one.template operator()<I>(), ...);
  if (!result) {
    return std::unexpected(ReadError{ReadErrorKind::InvalidSubcommand,
                                     "the subcommand '" + std::string(chosen.command->name) + "' wasn't recognized"});
  }
  return std::move(*result);
}

template <class Group>
std::expected<Group, ReadError> read_group(Matches& level) {
  std::unique_ptr<Matches> chosen = std::move(level.subcommand);
  if (!chosen) {
    return std::unexpected(
        ReadError{ReadErrorKind::MissingSubcommand, "a subcommand is required but one was not provided"});
  }
  using Variant = decltype(Group::value);
  return read_chosen<Group>(*chosen, std::make_index_sequence<std::variant_size_v<Variant>>());
}

template <class Variant>
void append_path(const Variant& value, std::string& out) {
  std::visit(
      [&](const auto& record) {
        if (!out.empty()) out += ' ';
        out += record.kName;
        if constexpr (requires { record.command.value; }) {
          append_path(record.command.value, out);
        } else if constexpr (requires { record.command->value; }) {
          if (record.command) append_path(record.command->value, out);
        }
      },
      value);
}

template <class E>
std::string_view choice_text(std::string_view choices, E value) {
  return split_blanks(choices).at(static_cast<std::size_t>(value));
}

}  // namespace

std::expected<Cli, ReadError> from_matches(Matches& root) {
  auto command = read_group<Command>(root);
  if (!command) return std::unexpected(std::move(command.error()));
  return Cli{std::move(*command)};
}

std::string command_path(const Command& command) {
  std::string out;
  append_path(command.value, out);
  return out;
}

std::string_view to_text(RunUntilArg value) { return choice_text(kRunUntilChoices, value); }
std::string_view to_text(ReconcileSessionArg value) { return choice_text(kReconcileSessionChoices, value); }
std::string_view to_text(ReconcileResolutionArg value) { return choice_text(kReconcileResolutionChoices, value); }
std::string_view to_text(ContradictionDecisionArg value) { return choice_text(kContradictionDecisionChoices, value); }
std::string_view to_text(FixturePersonaArg value) { return choice_text(kFixturePersonaChoices, value); }
std::string_view to_text(FixtureTemplateKindArg value) { return choice_text(kFixtureTemplateKindChoices, value); }

}  // namespace tesmar::cli::grammar
