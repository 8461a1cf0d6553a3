#include "cli/scaffold/templates.hpp"

namespace tesmar::cli::scaffold {
namespace {

constexpr std::string_view kMapper = R"(fn map_observation(obs) {
    if obs.kind == "scaffold.seed" {
        let payload = parse_json(obs.payload);
        [
            atom("source.scaffold_seed", #{
                item_id: payload.item_id,
                detail: payload.detail,
            }, payload.item_id),
        ]
    } else {
        []
    }
}
)";

constexpr std::string_view kSeedOne =
    R"({"kind":"scaffold.seed","payload":{"item_id":"item-1","detail":"triage-ready"}})"
    "\n";
constexpr std::string_view kSeedTwo =
    R"({"kind":"scaffold.seed","payload":{"item_id":"item-2","detail":"manual-review"}})"
    "\n";

struct Item {
  std::string_view item_id, detail;
};
constexpr Item kHappyPath[] = {{"item-1", "triage-ready"}};
constexpr Item kContradictionPath[] = {{"item-1", "triage-ready"}, {"item-2", "manual-review"}};

std::string gap(const std::string& child, const std::string& parent) {
  return "scaffold." + child + "_requires_" + parent + "_gap";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::string manifest(std::string_view app_name) {
  return "app_id = \"" + std::string(app_name) +
         "\"\napp_version = \"0.1.0\"\n\n"
         "[paths]\n"
         "ontology = [\"ontology/*.dh\", \"ontology/**/*.dh\"]\n"
         "mappings = [\"mappings/*.rhai\"]\n"
         "prompts = []\n"
         "schemas = []\n"
         "fixtures = [\"fixtures/*.jsonl\"]\n"
         "helpers = []\n\n"
         "[capabilities]\n"
         "dev_log = true\n\n"
         "[studio]\n"
         "default_example = \"happy-path\"\n";
}

std::string schema(const std::vector<std::string>& ns) {
  std::vector<std::string> lines{"-- Namespace-partitioned scaffold: each agent owns one namespace and",
                                 "-- coordinates through the shared derived model instead of private",
                                 "-- workflow state.", "",
                                 "atom relation source.scaffold_seed(atom_id: text, item_id: text, detail: text)"};
  for (const auto& n : ns) lines.push_back("relation " + n + ".state(item_id: text, detail: text)");
  lines.push_back("relation intent.log.dev.pipeline_requested(item_id: text, message: text, level: text)");
  for (std::size_t i = 1; i < ns.size(); ++i) lines.push_back("relation " + gap(ns[i], ns[i - 1]) + "(item_id: text)");
  lines.push_back("relation scaffold.intent_requires_" + ns.back() + "_gap(item_id: text)");
  lines.push_back("");
  return joined(lines);
}

std::string intents(const std::string& last) {
  return "-- Keep world-touching requests at the explicit boundary where shared\n"
         "-- agent state becomes `intent.*`.\n\n"
         "rule intent.log.dev.pipeline_requested(item_id, message, level) :-\n" +
         last + ".state(item_id, detail),\nmessage = detail,\nlevel = \"info\".\n";
}

std::string invariants(const std::vector<std::string>& ns) {
  std::vector<std::string> parts{"-- Cross-namespace invariants make shared-worldview dependencies explicit.",
                                 "-- Gap relations keep the invariant domain anchored to the tuple that",
                                 "-- is making the dependency claim, so downstream filtering stays",
                                 "-- one-way instead of becoming an accidental equality constraint.", ""};
  for (std::size_t i = 1; i < ns.size(); ++i) {
    const std::string& c = ns[i];
    const std::string& p = ns[i - 1];
    const std::string g = gap(c, p);
    parts.push_back("rule " + g + "(item_id) :-\n  " + c + ".state(item_id, _),\n  not " + p + ".state(item_id, _).\n");
    parts.push_back("invariant " + c + "_requires_" + p + "(item_id) :-\n  " + c + ".state(item_id, _),\n  not " + g +
                    "(item_id).\n");
  }
  const std::string gi = "scaffold.intent_requires_" + ns.back() + "_gap";
  parts.push_back("rule " + gi + "(item_id) :-\n  intent.log.dev.pipeline_requested(item_id, _, _),\n  not " +
                  ns.back() + ".state(item_id, _).\n");
  parts.push_back("invariant intent_requires_" + ns.back() +
                  "(item_id) :-\n  intent.log.dev.pipeline_requested(item_id, _, _),\n  not " + gi + "(item_id).\n");
  return joined(parts);
}

std::string namespace_rules(const std::vector<std::string>& ns, std::size_t i) {
  const std::string reads = i == 0 ? "source.scaffold_seed" : ns[i - 1] + ".*";
  const std::string body =
      i == 0 ? "source.scaffold_seed(_, item_id, detail)." : ns[i - 1] + ".state(item_id, detail).";
  return joined({"-- Namespace owner: " + ns[i] + ".*", "-- Reads from: " + reads,
                 "-- Expected rule shapes: project observations into this namespace,",
                 "-- derive only namespace-local facts, and keep cross-agent reads", "-- explicit in the rule body.",
                 "", "rule " + ns[i] + ".state(item_id, detail) :-\n  " + body, ""});
}

// One tuple object of an expectation file: relation, then the value's texts one per line.
std::string tuple(const std::string& relation, const std::vector<std::string_view>& value) {
  std::string text = "    {\n      \"relation\": \"" + relation + "\",\n      \"value\": [\n";
  for (std::size_t i = 0; i < value.size(); ++i)
    text += "        \"" + std::string(value[i]) + "\"" + (i + 1 < value.size() ? ",\n" : "\n");
  return text + "      ]\n    }";
}

template <std::size_t N>
std::string expectation(const std::vector<std::string>& ns, const Item (&items)[N]) {
  std::vector<std::string> facts;
  for (const auto& n : ns)
    for (const auto& item : items) facts.push_back(tuple(n + ".state", {item.item_id, item.detail}));
  std::vector<std::string> requested;
  for (const auto& item : items)
    requested.push_back(tuple("intent.log.dev.pipeline_requested", {item.item_id, item.detail, "info"}));
  auto list = [](const std::vector<std::string>& objects) {
    std::string text;
    for (std::size_t i = 0; i < objects.size(); ++i) text += objects[i] + (i + 1 < objects.size() ? ",\n" : "\n");
    return text;
  };
  return "{\n  \"facts\": [\n" + list(facts) + "  ],\n  \"intents\": [\n" + list(requested) + "  ]\n}\n";
}

}  // namespace

std::vector<ScaffoldFile> agent_files(const std::vector<std::string>& ns, std::string_view app_name) {
  std::vector<ScaffoldFile> out{
      {"tesmar.toml", manifest(app_name)},
      {"ontology/schema.dh", schema(ns)},
      {"ontology/intents.dh", intents(ns.back())},
      {"ontology/invariants.dh", invariants(ns)},
      {"mappings/inbound.rhai", std::string(kMapper)},
      {"fixtures/happy-path.jsonl", std::string(kSeedOne)},
      {"fixtures/happy-path.expected.json", expectation(ns, kHappyPath)},
      {"fixtures/contradiction-path.jsonl", std::string(kSeedOne) + std::string(kSeedTwo)},
      {"fixtures/contradiction-path.expected.json", expectation(ns, kContradictionPath)},
  };
  for (std::size_t i = 0; i < ns.size(); ++i)
    out.push_back({"ontology/" + ns[i] + "/rules.dh", namespace_rules(ns, i)});
  return out;
}

}  // namespace tesmar::cli::scaffold
