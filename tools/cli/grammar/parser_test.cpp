#include "cli/grammar/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cli/grammar/help.hpp"

namespace tesmar::cli::grammar {
namespace {

using Words = std::vector<std::string>;

std::expected<Cli, ParseExit> parse_words(const Words& words) { return parse(words); }

std::string label(const Words& words) {
  std::string out = "tesmar";
  for (const auto& w : words) out += " " + w;
  return out;
}

// ---- the tree, walked from the table ----

struct Node {
  Words path;  // below the root
  const CommandDef* command;
};

void collect(const CommandDef& command, Words path, std::vector<Node>& out) {
  for (const auto& sub : command.subcommands) {
    Words below = path;
    below.emplace_back(sub.name);
    out.push_back({below, &sub});
    collect(sub, below, out);
  }
}

std::vector<Node> all_commands() {
  std::vector<Node> out;
  collect(root_command(), {}, out);
  return out;
}

bool runnable(const CommandDef& command) { return !command.subcommand_required; }

std::string sample_value(const ArgDef& arg) {
  switch (arg.type) {
    case ValueType::Choice:
      return std::string(choice_texts(arg).front());
    case ValueType::U16:
    case ValueType::U32:
    case ValueType::U64:
      return "7";
    default:
      return "v";
  }
}

// The path and every required argument, with valid values.
Words minimal_words(const Node& node) {
  Words words = node.path;
  for (const auto& arg : node.command->args) {
    if (!arg.required) continue;
    if (arg.form == ArgForm::Option) {
      words.push_back("--" + long_name(arg));
      words.push_back(sample_value(arg));
    } else {
      words.push_back(sample_value(arg));
    }
  }
  return words;
}

Words with_option(Words words, const ArgDef& arg, const std::string& value) {
  words.push_back("--" + long_name(arg));
  if (arg.form == ArgForm::Option) words.push_back(value);
  return words;
}

TEST(CommandTree, CountsMatchTheTable) {
  const auto commands = all_commands();
  std::size_t runnable_count = 0, groups = 0, arguments = 0, under_cloud = 0, runnable_under_cloud = 0;
  for (const auto& node : commands) {
    if (runnable(*node.command))
      ++runnable_count;
    else
      ++groups;
    arguments += node.command->args.size();
    if (node.path.size() > 1 && node.path.front() == "cloud") {
      ++under_cloud;
      if (runnable(*node.command)) ++runnable_under_cloud;
    }
  }
  EXPECT_EQ(root_command().subcommands.size(), 26u);
  EXPECT_EQ(commands.size(), 87u);
  EXPECT_EQ(runnable_count, 71u);
  EXPECT_EQ(groups, 16u);
  EXPECT_EQ(arguments, 200u);
  EXPECT_EQ(under_cloud, 18u);  // 15 subcommands and the 3 of "cloud token"
  EXPECT_EQ(runnable_under_cloud, 17u);
  EXPECT_EQ(std::variant_size_v<decltype(Command::value)>, 26u);
  EXPECT_EQ(std::variant_size_v<decltype(CloudCommand::value)>, 15u);
}

TEST(CommandTree, NamesAndIdsFollowTheConventions) {
  for (const auto& node : all_commands()) {
    for (const auto& arg : node.command->args) {
      EXPECT_FALSE(arg.required && arg.has_default) << label(node.path) << " " << arg.id;
      for (auto other : conflict_ids(arg)) {
        bool found = false;
        for (const auto& peer : node.command->args) found = found || peer.id == other;
        EXPECT_TRUE(found) << label(node.path) << " " << arg.id << " conflicts with " << other;
      }
    }
  }
}

// Every runnable command parses from its required arguments alone into the record that
// names it, and each of its arguments, given once with a valid value, parses too.
TEST(CommandTree, EveryCommandAndArgumentReachesItsRecord) {
  for (const auto& node : all_commands()) {
    if (!runnable(*node.command)) continue;
    const Words words = minimal_words(node);
    auto cli = parse_words(words);
    ASSERT_TRUE(cli.has_value()) << label(words) << "\n" << cli.error().text;
    std::string path;
    for (const auto& w : node.path) path += (path.empty() ? "" : " ") + w;
    EXPECT_EQ(command_path(cli->command), path);
    for (const auto& arg : node.command->args) {
      if (arg.required || arg.form == ArgForm::Positional) continue;
      const Words given = with_option(words, arg, sample_value(arg));
      auto parsed = parse_words(given);
      EXPECT_TRUE(parsed.has_value()) << label(given) << "\n" << parsed.error().text;
    }
  }
}

// The grammar's errors, derived from each argument's attributes.
TEST(CommandTree, EveryRuleOfEveryArgumentIsEnforced) {
  auto expect_error = [](const Words& words, std::string_view part) {
    auto cli = parse_words(words);
    ASSERT_FALSE(cli.has_value()) << label(words);
    EXPECT_EQ(cli.error().status, 2) << label(words);
    EXPECT_NE(cli.error().text.find(part), std::string::npos) << label(words) << "\n" << cli.error().text;
  };
  for (const auto& node : all_commands()) {
    if (!runnable(*node.command)) {
      // A group given nothing prints its help as the error.
      auto cli = parse_words(node.path);
      ASSERT_FALSE(cli.has_value());
      EXPECT_EQ(cli.error().status, 2);
      EXPECT_TRUE(cli.error().text.starts_with("Usage: tesmar")) << label(node.path);
      continue;
    }
    const Words words = minimal_words(node);
    expect_error(with_option(words, ArgDef{.id = "no_such_option"}, "x"),
                 "unexpected argument '--no-such-option' found");
    Words versioned = words;
    versioned.push_back("--version");
    expect_error(versioned, "unexpected argument '--version' found");
    for (const auto& arg : node.command->args) {
      const std::string name = "--" + long_name(arg);
      if (arg.form == ArgForm::Flag) {
        Words flagged = words;
        flagged.push_back(name + "=true");
        expect_error(flagged, "unexpected value 'true' for '" + name + "'");
      }
      if (arg.form != ArgForm::Positional && !arg.repeatable) {
        Words twice = arg.required ? words : with_option(words, arg, sample_value(arg));
        twice = with_option(twice, arg, sample_value(arg));
        expect_error(twice, "cannot be used multiple times");
      }
      // The required arguments without this one.
      Words without = node.path;
      for (const auto& other : node.command->args) {
        if (!other.required || other.id == arg.id) continue;
        if (other.form == ArgForm::Option) without.push_back("--" + long_name(other));
        without.push_back(sample_value(other));
      }
      if (arg.required) {
        // A later positional would fill the missing one's place; only check the last.
        bool later_positional = false;
        bool seen = false;
        for (const auto& other : node.command->args) {
          if (other.id == arg.id)
            seen = true;
          else if (seen && other.form == ArgForm::Positional)
            later_positional = true;
        }
        if (!later_positional) {
          expect_error(without, "the following required arguments were not provided:\n  " + display_name(arg));
        }
      }
      if (arg.form == ArgForm::Option) {
        Words missing_value = words;
        missing_value.push_back(name);
        expect_error(missing_value, "a value is required for '" + display_name(arg) + "'");
      }
      auto invalid = [&](const std::string& value, std::string_view part) {
        if (arg.form == ArgForm::Option) {
          expect_error(with_option(without, arg, value), part);
          Words joined = without;
          joined.push_back(name + "=" + value);
          expect_error(joined, part);
        }
      };
      switch (arg.type) {
        case ValueType::Path:
          invalid("", "a path may not be empty");
          break;
        case ValueType::Text:
          invalid("\xff", "invalid UTF-8 was detected");
          break;
        case ValueType::U16:
        case ValueType::U32:
        case ValueType::U64: {
          const std::string too_big = arg.type == ValueType::U16   ? "65536"
                                      : arg.type == ValueType::U32 ? "4294967296"
                                                                   : "18446744073709551616";
          invalid(too_big, "is not in 0..=");
          invalid("+1", "invalid digit found in string");
          invalid("1.5", "invalid digit found in string");
          invalid("x", "invalid digit found in string");
          Words negative = without;
          negative.push_back(name + "=-1");
          expect_error(negative, "invalid digit found in string");
          break;
        }
        case ValueType::Choice: {
          auto upper = std::string(choice_texts(arg).front());
          for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          invalid(upper, "[possible values: ");
          break;
        }
        default:
          break;
      }
      for (auto other_id : conflict_ids(arg)) {
        for (const auto& other : node.command->args) {
          if (other.id != other_id) continue;
          expect_error(with_option(with_option(without, arg, sample_value(arg)), other, sample_value(other)),
                       "cannot be used with");
          expect_error(with_option(with_option(without, other, sample_value(other)), arg, sample_value(arg)),
                       "cannot be used with");
        }
      }
    }
  }
}

// ---- records: defaults and values, command by command ----

template <class T, class Variant>
const T& as(const Variant& value) {
  const T* record = std::get_if<T>(&value);
  if (record == nullptr) {
    ADD_FAILURE() << "another variant was chosen";
    static const T empty{};
    return empty;
  }
  return *record;
}

struct RecordCase {
  Words words;
  std::function<void(const Command&)> check;
};

const RecordCase kRecordCases[] = {
    {{"scaffold", "APP", "--pattern", "chat"},
     [](const Command& c) {
       const auto& r = as<Command::Scaffold>(c.value);
       EXPECT_EQ(r.app_name, Path("APP"));
       EXPECT_FALSE(r.agents);
       EXPECT_EQ(r.pattern, "chat");
     }},
    {{"scaffold", "--agents", "a,b", "APP"},
     [](const Command& c) { EXPECT_EQ(as<Command::Scaffold>(c.value).agents, "a,b"); }},
    {{"dev"}, [](const Command& c) { as<Command::Dev>(c.value); }},
    {{"serve"},
     [](const Command& c) {
       const auto& r = as<Command::Serve>(c.value);
       EXPECT_EQ(r.host, "127.0.0.1");
       EXPECT_EQ(r.port, 8787);
       EXPECT_FALSE(r.allow_non_loopback);
       EXPECT_FALSE(r.auth_token_env);
       EXPECT_FALSE(r.json);
     }},
    {{"serve", "--port", "0"}, [](const Command& c) { EXPECT_EQ(as<Command::Serve>(c.value).port, 0); }},
    {{"serve", "--port=65535", "--auth-token-env", "TOKEN", "--json", "--allow-non-loopback"},
     [](const Command& c) {
       const auto& r = as<Command::Serve>(c.value);
       EXPECT_EQ(r.port, 65535);
       EXPECT_EQ(r.auth_token_env, "TOKEN");
       EXPECT_TRUE(r.json);
       EXPECT_TRUE(r.allow_non_loopback);
     }},
    {{"replay", "F", "--lineage", "L"},
     [](const Command& c) {
       const auto& r = as<Command::Replay>(c.value);
       EXPECT_EQ(r.fixture, "F");
       EXPECT_EQ(r.lineage, "L");
     }},
    {{"replay", "--lineage", "L", "F"}, [](const Command& c) { EXPECT_EQ(as<Command::Replay>(c.value).fixture, "F"); }},
    {{"observe"},
     [](const Command& c) {
       const auto& r = as<Command::Observe>(c.value);
       EXPECT_TRUE(r.scopes.empty());
       EXPECT_TRUE(r.write_metadata.empty());
       EXPECT_FALSE(r.payload || r.payload_file || r.jsonl || r.kind || r.timestamp);
       EXPECT_FALSE(r.create_lineage || r.json);
     }},
    {{"observe", "--scope", "a", "--write-metadata", "k=1", "--scope", "b", "--write-metadata", "k=2",
      "--write-metadata=k=3", "--payload", "", "--create-lineage"},
     [](const Command& c) {
       const auto& r = as<Command::Observe>(c.value);
       EXPECT_EQ(r.scopes, (std::vector<std::string>{"a", "b"}));
       EXPECT_EQ(r.write_metadata, (std::vector<std::string>{"k=1", "k=2", "k=3"}));
       EXPECT_EQ(r.payload, "");  // text may be empty
       EXPECT_TRUE(r.create_lineage);
     }},
    {{"activation", "show"},
     [](const Command& c) {
       const auto& r = as<ActivationCommand::Show>(as<Command::Activation>(c.value).command.value);
       EXPECT_FALSE(r.lineage);
       EXPECT_FALSE(r.json);
     }},
    {{"activation", "promote", "--select-for-live", "--reason", "why"},
     [](const Command& c) {
       const auto& r = as<ActivationCommand::Promote>(as<Command::Activation>(c.value).command.value);
       EXPECT_TRUE(r.select_for_live);
       EXPECT_EQ(r.reason, "why");
     }},
    {{"run"},
     [](const Command& c) {
       const auto& r = as<Command::Run>(c.value);
       EXPECT_EQ(r.max_rounds, 10u);
       EXPECT_EQ(r.max_effects, 20u);
       EXPECT_FALSE(r.until);
       EXPECT_FALSE(r.once || r.shadow || r.require_effect_authority || r.json);
     }},
    {{"run", "--until", "quiescent", "--max-rounds", "4294967295", "--max-effects", "0"},
     [](const Command& c) {
       const auto& r = as<Command::Run>(c.value);
       EXPECT_EQ(r.until, RunUntilArg::Quiescent);
       EXPECT_EQ(r.max_rounds, 4294967295u);
       EXPECT_EQ(r.max_effects, 0u);
     }},
    {{"shrink-fixture", "F", "--output", "O"},
     [](const Command& c) {
       const auto& r = as<Command::ShrinkFixture>(c.value);
       EXPECT_EQ(r.fixture, "F");
       EXPECT_EQ(r.output, "O");
     }},
    {{"fixture", "template", "multi-agent", "NAME"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::Template>(as<Command::Fixture>(c.value).command.value);
       EXPECT_EQ(r.kind, FixtureTemplateKindArg::MultiAgent);
       EXPECT_EQ(r.name, "NAME");
       EXPECT_FALSE(r.force);
     }},
    {{"fixture", "promote-counterexample", "C", "N", "--force"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::PromoteCounterexample>(as<Command::Fixture>(c.value).command.value);
       EXPECT_EQ(r.counterexample, "C");
       EXPECT_EQ(r.name, "N");
       EXPECT_TRUE(r.force);
     }},
    {{"fixture", "review", "F"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::Review>(as<Command::Fixture>(c.value).command.value);
       EXPECT_EQ(r.persona, FixturePersonaArg::Developer);
     }},
    {{"fixture", "review", "F", "--persona", "auditor"},
     [](const Command& c) {
       EXPECT_EQ(as<FixtureCommand::Review>(as<Command::Fixture>(c.value).command.value).persona,
                 FixturePersonaArg::Auditor);
     }},
    {{"fixture", "migrate-observed-at"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::MigrateObservedAt>(as<Command::Fixture>(c.value).command.value);
       EXPECT_TRUE(r.paths.empty());
       EXPECT_FALSE(r.check);
     }},
    {{"fixture", "migrate-observed-at", "a.jsonl", "b.jsonl", "--check"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::MigrateObservedAt>(as<Command::Fixture>(c.value).command.value);
       EXPECT_EQ(r.paths, (std::vector<Path>{"a.jsonl", "b.jsonl"}));
       EXPECT_TRUE(r.check);
     }},
    {{"fixture", "migrate-observed-at", "--", "-odd.jsonl"},
     [](const Command& c) {
       const auto& r = as<FixtureCommand::MigrateObservedAt>(as<Command::Fixture>(c.value).command.value);
       EXPECT_EQ(r.paths, (std::vector<Path>{"-odd.jsonl"}));
     }},
    {{"verify"},
     [](const Command& c) {
       const auto& r = as<Command::Verify>(c.value);
       EXPECT_FALSE(r.fixture || r.composition_report);
     }},
    {{"studio"},
     [](const Command& c) {
       const auto& r = as<Command::Studio>(c.value);
       EXPECT_FALSE(r.command);
       EXPECT_FALSE(r.lineage);
       EXPECT_FALSE(r.snapshot);
     }},
    {{"studio", "--lineage", "L", "--snapshot", "serve"},
     [](const Command& c) {
       const auto& r = as<Command::Studio>(c.value);
       ASSERT_TRUE(r.command);
       EXPECT_EQ(as<StudioCommand::Serve>(r.command->value).addr, "127.0.0.1:0");
       EXPECT_EQ(r.lineage, "L");
       EXPECT_TRUE(r.snapshot);
     }},
    {{"studio", "serve", "--addr", "127.0.0.1:9000", "--json"},
     [](const Command& c) {
       const auto& r = as<Command::Studio>(c.value);
       ASSERT_TRUE(r.command);
       const auto& serve = as<StudioCommand::Serve>(r.command->value);
       EXPECT_EQ(serve.addr, "127.0.0.1:9000");
       EXPECT_TRUE(serve.json);
       EXPECT_FALSE(serve.allow_local_auth_fixture);
     }},
    {{"stats"}, [](const Command& c) { as<Command::Stats>(c.value); }},
    {{"gc", "--dry-run"}, [](const Command& c) { EXPECT_TRUE(as<Command::Gc>(c.value).dry_run); }},
    {{"lineage", "fork"},
     [](const Command& c) { as<LineageCommand::Fork>(as<Command::Lineage>(c.value).command.value); }},
    {{"reconcile", "inspect"},
     [](const Command& c) {
       EXPECT_FALSE(as<ReconcileCommand::Inspect>(as<Command::Reconcile>(c.value).command.value).session);
     }},
    {{"reconcile", "inspect", "--session", "latest"},
     [](const Command& c) {
       EXPECT_EQ(as<ReconcileCommand::Inspect>(as<Command::Reconcile>(c.value).command.value).session,
                 ReconcileSessionArg::Latest);
     }},
    {{"reconcile", "resolve", "ATTEMPT", "retry"},
     [](const Command& c) {
       const auto& r = as<ReconcileCommand::Resolve>(as<Command::Reconcile>(c.value).command.value);
       EXPECT_EQ(r.attempt_id, "ATTEMPT");
       EXPECT_EQ(r.resolution, ReconcileResolutionArg::Retry);
     }},
    {{"contradiction", "list"},
     [](const Command& c) { as<ContradictionCommand::List>(as<Command::Contradiction>(c.value).command.value); }},
    {{"contradiction", "resolve", "C", "--decision", "defer"},
     [](const Command& c) {
       const auto& r = as<ContradictionCommand::Resolve>(as<Command::Contradiction>(c.value).command.value);
       EXPECT_EQ(r.contradiction_id, "C");
       EXPECT_EQ(r.decision, ContradictionDecisionArg::Defer);
       EXPECT_FALSE(r.note);
     }},
    {{"contradiction", "preview", "--decision", "accept-retraction", "C", "--note", "n"},
     [](const Command& c) {
       const auto& r = as<ContradictionCommand::Preview>(as<Command::Contradiction>(c.value).command.value);
       EXPECT_EQ(r.decision, ContradictionDecisionArg::AcceptRetraction);
       EXPECT_EQ(r.note, "n");
     }},
    {{"export", "projection", "P"},
     [](const Command& c) {
       const auto& r = as<ExportCommand::Projection>(as<Command::Export>(c.value).command.value);
       EXPECT_EQ(r.projection, "P");
       EXPECT_TRUE(r.scopes.empty());
       EXPECT_FALSE(r.lineage || r.actor_id || r.actor_kind || r.session_id || r.tenant_id);
     }},
    {{"export", "projection", "P", "--scope", "a", "--scope", "b"},
     [](const Command& c) {
       EXPECT_EQ(as<ExportCommand::Projection>(as<Command::Export>(c.value).command.value).scopes,
                 (std::vector<std::string>{"a", "b"}));
     }},
    {{"export", "evaluation-package"},
     [](const Command& c) { as<ExportCommand::EvaluationPackage>(as<Command::Export>(c.value).command.value); }},
    {{"export", "composition-analysis"},
     [](const Command& c) { as<ExportCommand::CompositionAnalysis>(as<Command::Export>(c.value).command.value); }},
    {{"export", "graph-bundle", "--fixture", "F"},
     [](const Command& c) {
       EXPECT_EQ(as<ExportCommand::GraphBundle>(as<Command::Export>(c.value).command.value).fixture, "F");
     }},
    {{"composition", "verify-report", "R"},
     [](const Command& c) {
       EXPECT_EQ(as<CompositionCommand::VerifyReport>(as<Command::Composition>(c.value).command.value).report, "R");
     }},
    {{"audit", "facts", "--lineage", "L", "--from", "5", "--to", "2"},
     [](const Command& c) {
       const auto& r = as<AuditCommand::Facts>(as<Command::Audit>(c.value).command.value);
       EXPECT_EQ(r.lineage, "L");
       EXPECT_EQ(r.from_head, 5u);
       EXPECT_EQ(r.to_head, 2u);
     }},
    {{"audit", "intents", "--lineage", "L", "--from", "0", "--to", "18446744073709551615"},
     [](const Command& c) {
       EXPECT_EQ(as<AuditCommand::Intents>(as<Command::Audit>(c.value).command.value).to_head,
                 std::numeric_limits<std::uint64_t>::max());
     }},
    {{"agent", "trace"},
     [](const Command& c) {
       const auto& r = as<AgentCommand::Trace>(as<Command::Agent>(c.value).command.value);
       EXPECT_EQ(r.lineage, "default");
       EXPECT_FALSE(r.fixture || r.agent || r.projection || r.sensor || r.proposer || r.actor_kind ||
                    r.relay_namespace);
       EXPECT_FALSE(r.json);
     }},
    {{"agent", "interface", "inspect", "A", "I", "--json"},
     [](const Command& c) {
       const auto& r = as<AgentInterfaceCommand::Inspect>(
           as<AgentCommand::Interface>(as<Command::Agent>(c.value).command.value).command.value);
       EXPECT_EQ(r.agent_id, "A");
       EXPECT_EQ(r.interface_id, "I");
       EXPECT_TRUE(r.json);
     }},
    {{"projection", "inspect", "P"},
     [](const Command& c) {
       EXPECT_EQ(as<ProjectionCommand::Inspect>(as<Command::Projection>(c.value).command.value).projection_id, "P");
     }},
    {{"runtime", "version", "--json"},
     [](const Command& c) {
       EXPECT_TRUE(as<RuntimeCommand::Version>(as<Command::Runtime>(c.value).command.value).json);
     }},
    {{"examples", "list", "--bundle-specs"},
     [](const Command& c) {
       const auto& r = as<ExamplesCommand::List>(as<Command::Examples>(c.value).command.value);
       EXPECT_TRUE(r.bundle_specs);
       EXPECT_FALSE(r.json);
     }},
    {{"examples", "sync"},
     [](const Command& c) {
       const auto& r = as<ExamplesCommand::Sync>(as<Command::Examples>(c.value).command.value);
       EXPECT_FALSE(r.root || r.config);
     }},
    {{"examples", "install", "E", "--root", "R", "--repair"},
     [](const Command& c) {
       const auto& r = as<ExamplesCommand::Install>(as<Command::Examples>(c.value).command.value);
       EXPECT_EQ(r.root, Path("R"));
       EXPECT_TRUE(r.repair);
       EXPECT_FALSE(r.force);
     }},
    {{"templates", "create", "T", "W", "--root", "DIR"},
     [](const Command& c) {
       const auto& r = as<TemplatesCommand::Create>(as<Command::Templates>(c.value).command.value);
       EXPECT_EQ(r.template_, "T");
       EXPECT_EQ(r.workspace_name, "W");
       EXPECT_EQ(r.destination_root, Path("DIR"));
     }},
    {{"templates", "create", "T", "W", "--destination-root", "DIR"},
     [](const Command& c) {
       EXPECT_EQ(as<TemplatesCommand::Create>(as<Command::Templates>(c.value).command.value).destination_root,
                 Path("DIR"));
     }},
    {{"self-update", "--check"}, [](const Command& c) { EXPECT_TRUE(as<Command::SelfUpdate>(c.value).check); }},
    {{"cloud", "login"},
     [](const Command& c) {
       const auto& r = as<CloudCommand::Login>(as<Command::Cloud>(c.value).command.value);
       EXPECT_EQ(r.subject, "local-user");
       EXPECT_EQ(r.organization, "local-org");
       EXPECT_EQ(r.timeout_seconds, 300u);
       EXPECT_FALSE(r.wait || r.json);
       EXPECT_FALSE(r.management_url || r.runtime_cell_url || r.invite_code);
     }},
    {{"cloud", "select", "--project", "P"},
     [](const Command& c) {
       const auto& r = as<CloudCommand::Select>(as<Command::Cloud>(c.value).command.value);
       EXPECT_EQ(r.project, "P");
       EXPECT_EQ(r.environment, "dev");
       EXPECT_FALSE(r.project_name || r.app || r.app_name || r.environment_name || r.organization_name);
     }},
    {{"cloud", "token", "issue"},
     [](const Command& c) {
       const auto& r = as<CloudTokenCommand::Issue>(
           as<CloudCommand::Token>(as<Command::Cloud>(c.value).command.value).command.value);
       EXPECT_TRUE(r.scopes.empty());
       EXPECT_EQ(r.expires_in_seconds, 300u);
       EXPECT_FALSE(r.token_id);
     }},
    {{"cloud", "token", "rotate", "--from-token-id", "T", "--scope", "a", "--scope", "b", "--expires-in-seconds",
      "18446744073709551615"},
     [](const Command& c) {
       const auto& r = as<CloudTokenCommand::Rotate>(
           as<CloudCommand::Token>(as<Command::Cloud>(c.value).command.value).command.value);
       EXPECT_EQ(r.from_token_id, "T");
       EXPECT_EQ(r.scopes, (std::vector<std::string>{"a", "b"}));
       EXPECT_EQ(r.expires_in_seconds, std::numeric_limits<std::uint64_t>::max());
     }},
    {{"cloud", "observe"},
     [](const Command& c) {
       const auto& r = as<CloudCommand::Observe>(as<Command::Cloud>(c.value).command.value);
       EXPECT_EQ(r.observation_class, "cli.observation");
       EXPECT_EQ(r.token_env, "TESMAR_RUNTIME_TOKEN");
       EXPECT_FALSE(r.lineage || r.payload_json || r.token);
     }},
    {{"cloud", "observe", "--class", "k"},
     [](const Command& c) {
       EXPECT_EQ(as<CloudCommand::Observe>(as<Command::Cloud>(c.value).command.value).observation_class, "k");
     }},
    {{"cloud", "replay-export"},
     [](const Command& c) {
       const auto& r = as<CloudCommand::ReplayExport>(as<Command::Cloud>(c.value).command.value);
       EXPECT_FALSE(r.output);
       EXPECT_EQ(r.token_env, "TESMAR_RUNTIME_TOKEN");
     }},
    {{"cloud", "archive", "--package-digest", "sha256:x"},
     [](const Command& c) {
       EXPECT_EQ(as<CloudCommand::Archive>(as<Command::Cloud>(c.value).command.value).package_digest, "sha256:x");
     }},
};

TEST(Records, FieldsDefaultsAndValues) {
  for (const auto& c : kRecordCases) {
    SCOPED_TRACE(label(c.words));
    auto cli = parse_words(c.words);
    ASSERT_TRUE(cli.has_value()) << cli.error().text;
    c.check(cli->command);
  }
}

TEST(Records, ChoiceTextsFollowTheEnumerations) {
  EXPECT_EQ(to_text(RunUntilArg::Quiescent), "quiescent");
  EXPECT_EQ(to_text(ReconcileSessionArg::Latest), "latest");
  EXPECT_EQ(to_text(ReconcileResolutionArg::Failed), "failed");
  EXPECT_EQ(to_text(ContradictionDecisionArg::AcceptAssertion), "accept-assertion");
  EXPECT_EQ(to_text(FixturePersonaArg::RiskLeader), "risk-leader");
  EXPECT_EQ(to_text(FixtureTemplateKindArg::HappyPath), "happy-path");
  EXPECT_EQ(to_text(FixtureTemplateKindArg::MultiAgent), "multi-agent");
}

// ---- what the command line answers instead of a record ----

struct ExitCase {
  Words words;
  int status;
  std::string_view part;  // a part of the text
};

const ExitCase kExitCases[] = {
    {{}, 2, "Usage: tesmar <COMMAND>"},
    {{"--version"}, 0, "tesmar 0.4.8-preview.11\n"},
    {{"-V"}, 0, "tesmar 0.4.8-preview.11\n"},
    {{"run", "--version"}, 2, "unexpected argument '--version' found"},
    {{"run", "-V"}, 2, "unexpected argument '-V' found"},
    {{"help", "export"}, 0, "Usage: tesmar export <COMMAND>"},
    {{"help", "cloud", "token"}, 0, "Usage: tesmar cloud token <COMMAND>"},
    {{"cloud", "token", "help"}, 0, "Usage: tesmar cloud token <COMMAND>"},
    {{"cloud", "help", "token", "issue"}, 0, "Usage: tesmar cloud token issue [OPTIONS]"},
    {{"help", "exp"}, 2, "unrecognized subcommand 'exp'"},
    {{"export", "--help"}, 0, "Usage: tesmar export <COMMAND>"},
    {{"audit", "facts", "-h"}, 0, "Usage: tesmar audit facts --lineage <LINEAGE> --from <FROM_HEAD> --to <TO_HEAD>"},
    {{"self-update", "--help"}, 0, "Only check for updates without installing"},
    {{"cloud"}, 2, "Usage: tesmar cloud <COMMAND>"},
    {{"cloud", "token"}, 2, "Usage: tesmar cloud token <COMMAND>"},
    {{"agent", "interface"}, 2, "Usage: tesmar agent interface <COMMAND>"},
    {{"lineage"}, 2, "Usage: tesmar lineage <COMMAND>"},
    {{"exp", "facts"}, 2, "unrecognized subcommand 'exp'"},
    {{"Export", "facts"}, 2, "unrecognized subcommand 'Export'"},
    {{"observe", "--jso"}, 2, "unexpected argument '--jso' found"},
    {{"serve", "-p", "9000"}, 2, "unexpected argument '-p' found"},
    {{"serve", "--port", "-1"}, 2, "a value is required for '--port <PORT>'"},
    {{"serve", "--json=true"}, 2, "unexpected value 'true' for '--json' found"},
    {{"serve", "--json", "--json"}, 2, "the argument '--json' cannot be used multiple times"},
    {{"templates", "create", "T", "W", "--root", "A", "--destination-root", "B"},
     2,
     "the argument '--destination-root <DESTINATION_ROOT>' cannot be used multiple times"},
    {{"studio", "serve", "--lineage", "L"}, 2, "unexpected argument '--lineage' found"},
    {{"studio", "desk"}, 2, "unrecognized subcommand 'desk'"},
    {{"lineage", "fork", "--lineage", "x"}, 2, "unexpected argument '--lineage' found"},
    {{"export", "evaluation-package", "--lineage", "L"}, 2, "unexpected argument '--lineage'"},
    {{"run", "--once", "--until", "quiescent"}, 2, "the argument '--once' cannot be used with '--until <UNTIL>'"},
    {{"run", "--until", "quiescent", "--once"}, 2, "the argument '--until <UNTIL>' cannot be used with '--once'"},
    {{"run", "--until", "idle"}, 2, "[possible values: quiescent]"},
    {{"observe", "--payload", "X", "--jsonl", "F"}, 2, "cannot be used with"},
    {{"scaffold", "--agents", "a,b", "--pattern", "chat", "APP"}, 2, "cannot be used with"},
    {{"scaffold"}, 2, "the following required arguments were not provided:\n  <APP_NAME>"},
    {{"scaffold", ""}, 2, "a path may not be empty"},
    {{"examples", "list", "--bundle-specs", "--json"}, 2, "cannot be used with"},
    {{"fixture", "template", "NAME", "multi-agent"}, 2, "invalid value 'NAME' for '<KIND>'"},
    {{"fixture", "template", "multi_agent", "NAME"}, 2, "invalid value 'multi_agent'"},
    {{"fixture", "review", "F", "--persona", "admin"}, 2, "invalid value 'admin'"},
    {{"fixture", "migrate-observed-at", "a", ""}, 2, "a path may not be empty"},
    {{"reconcile", "inspect", "--session", "previous"}, 2, "invalid value 'previous'"},
    {{"reconcile", "resolve", "retry", "ATTEMPT"}, 2, "invalid value 'ATTEMPT'"},
    {{"contradiction", "resolve", "C"}, 2, "  --decision <DECISION>"},
    {{"audit", "facts", "--lineage", "L", "--from", "-1", "--to", "2"},
     2,
     "a value is required for '--from <FROM_HEAD>'"},
    {{"audit", "attempts"}, 2, "  --lineage <LINEAGE>"},
    {{"agent", "interface", "inspect", "A"}, 2, "<INTERFACE_ID>"},
    {{"cloud", "select"}, 2, "  --project <PROJECT>"},
    {{"cloud", "token", "rotate"}, 2, "  --from-token-id <FROM_TOKEN_ID>"},
    {{"cloud", "token", "revoke"}, 2, "  --token-id <TOKEN_ID>"},
    {{"cloud", "observe", "--observation-class", "k"}, 2, "unexpected argument"},
    {{"cloud", "export", "--output", ""}, 2, "a path may not be empty"},
    {{"cloud", "token", "issue", "--expires-in-seconds", "18446744073709551616"},
     2,
     "is not in 0..=18446744073709551615"},
    {{"replay"}, 2, "<FIXTURE>"},
    {{"replay", "F", "G"}, 2, "unexpected argument 'G' found"},
    {{"dev", "\xff"}, 2, "unexpected argument '\xEF\xBF\xBD' found"},
    {{"observe", "--kind", "\xc3"}, 2, "invalid UTF-8 was detected"},
};

TEST(CommandLine, HelpVersionAndErrors) {
  for (const auto& c : kExitCases) {
    auto cli = parse_words(c.words);
    ASSERT_FALSE(cli.has_value()) << label(c.words);
    EXPECT_EQ(cli.error().status, c.status) << label(c.words);
    EXPECT_NE(cli.error().text.find(c.part), std::string::npos) << label(c.words) << "\n" << cli.error().text;
  }
}

TEST(CommandLine, PathsMayHoldAnyBytes) {
  auto cli = parse_words({"scaffold", "app\xff"});
  ASSERT_TRUE(cli.has_value());
  EXPECT_EQ(as<Command::Scaffold>(cli->command.value).app_name.native(), "app\xff");
}

TEST(Help, RootListsTheCommandsInOrder) {
  auto cli = parse_words({"--help"});
  ASSERT_FALSE(cli.has_value());
  const std::string& text = cli.error().text;
  std::size_t at = 0;
  for (const auto& sub : root_command().subcommands) {
    const auto found = text.find("\n  " + std::string(sub.name), at);
    ASSERT_NE(found, std::string::npos) << sub.name;
    at = found + 1;
  }
  EXPECT_NE(text.find("  self-update     Check for and install the latest version of tesmar\n"), std::string::npos);
  EXPECT_NE(text.find("\n  help  ", at - 1), std::string::npos);
  EXPECT_TRUE(text.starts_with("Tesmar development shell and parser utilities\n\n"));
  EXPECT_NE(text.find("  -V, --version  Print version\n"), std::string::npos);
}

TEST(Help, HiddenAliasIsNotListed) {
  auto cli = parse_words({"templates", "create", "--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_NE(cli.error().text.find("--destination-root <DESTINATION_ROOT>"), std::string::npos);
  EXPECT_EQ(cli.error().text.find("--root"), std::string::npos);
}

TEST(Help, ShowsDefaultsAndChoices) {
  auto cli = parse_words({"fixture", "review", "--help"});
  ASSERT_FALSE(cli.has_value());
  EXPECT_NE(cli.error().text.find("--persona <PERSONA>  [default: developer] [possible values: developer, "
                                  "risk-leader, auditor]"),
            std::string::npos)
      << cli.error().text;
}

// ---- the reader's own checks, which fire only when the table and records disagree ----

TEST(Reader, ReportsWhatTheTableFailedToGuarantee) {
  Matches root;
  root.command = &root_command();
  auto missing = from_matches(root);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ReadErrorKind::MissingSubcommand);
  EXPECT_EQ(missing.error().message, "a subcommand is required but one was not provided");

  static constexpr CommandDef kStranger{.name = "stranger"};
  root.subcommand = std::make_unique<Matches>();
  root.subcommand->command = &kStranger;
  auto invalid = from_matches(root);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, ReadErrorKind::InvalidSubcommand);
  EXPECT_EQ(invalid.error().message, "the subcommand 'stranger' wasn't recognized");

  const CommandDef* replay = find_subcommand(root_command(), "replay");
  root.subcommand = std::make_unique<Matches>();
  root.subcommand->command = replay;
  root.subcommand->values.resize(replay->args.size());
  root.subcommand->given.resize(replay->args.size());
  auto required = from_matches(root);
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().kind, ReadErrorKind::MissingRequiredArgument);
  EXPECT_EQ(required.error().message, "the following required argument was not provided: fixture");
}

}  // namespace
}  // namespace tesmar::cli::grammar
