#include "cli/verify/run.hpp"

#include <chrono>
#include <set>

#include "cli/analysis/composition.hpp"
#include "cli/analysis/composition_digest.hpp"
#include "cli/relation_view/relation_view.hpp"
#include "cli/verify/determinism.hpp"
#include "cli/verify/invariant_failures.hpp"
#include "cli/verify/scenarios.hpp"
#include "cli/verify/why_not.hpp"
#include "core/host/file.hpp"
#include "core/time/timestamp.hpp"
#include "shell/evaluator/provenance.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::verify {
namespace {

namespace fs = std::filesystem;
namespace ir = lang::ir;
namespace ev = shell::evaluator;
using shell::redaction::RedactionFinding;

std::string rel(const fs::path& root, const fs::path& path) {
  return shell::manifest::render_relative_path(root.string(), path.string());
}

void extend_previews(std::vector<std::string>& previews, const std::string& fixture, const ir::Program& program,
                     std::string_view kind, const std::vector<WorldTuple>& tuples) {
  for (const auto& t : tuples) {
    if (previews.size() >= 4) return;
    previews.push_back(fixture + ": " + std::string(kind) + " " + t.relation + " " +
                       relation_view::render_relation_value(program.relations, t.relation, t.value));
  }
}

struct NamedTuple {
  const WorldTuple* tuple;
  const ir::RelationDecl* decl;
};

void write_named(Writer& w, std::string_view key, const std::vector<WorldTuple>& tuples, const ir::Program& program) {
  if (tuples.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& t : tuples) {
    const ir::RelationDecl* decl = nullptr;
    for (const auto& d : program.relations) {
      if (decl == nullptr && d.name == t.relation) decl = &d;
    }
    w.begin_object();
    w.member("relation", t.relation);
    if (decl != nullptr && t.value.kind() == CanonicalValue::Kind::Array &&
        t.value.as_array().size() == decl->fields.size()) {
      w.key("fields");
      w.begin_object();
      for (std::size_t i = 0; i < decl->fields.size(); ++i) {
        w.key(decl->fields[i].name);
        t.value.as_array()[i].write_json(w);
      }
      w.end_object();
    }
    w.key("value");
    t.value.write_json(w);
    w.end_object();
  }
  w.end_array();
}

struct GoldenReport {
  VerificationStatus status = VerificationStatus::Failed;
  std::string expectation_path;
  std::optional<std::string> expected_world_digest;
  WorldStateDiff diff;
  void write_json(Writer& w, const ir::Program& program) const {
    w.begin_object();
    w.member("status", status_text(status));
    w.member("expectation_path", expectation_path);
    w.key("expected_world_digest");
    if (expected_world_digest) {
      w.string(*expected_world_digest);
    } else {
      w.null();
    }
    w.key("diff");
    diff.write_json(w);
    const bool named = !diff.missing_facts.empty() || !diff.unexpected_facts.empty() || !diff.missing_intents.empty() ||
                       !diff.unexpected_intents.empty() || !diff.missing_contradictions.empty() ||
                       !diff.unexpected_contradictions.empty();
    if (named) {
      w.key("named_diff");
      w.begin_object();
      write_named(w, "missing_facts", diff.missing_facts, program);
      write_named(w, "unexpected_facts", diff.unexpected_facts, program);
      write_named(w, "missing_intents", diff.missing_intents, program);
      write_named(w, "unexpected_intents", diff.unexpected_intents, program);
      write_named(w, "missing_contradictions", diff.missing_contradictions, program);
      write_named(w, "unexpected_contradictions", diff.unexpected_contradictions, program);
      w.end_object();
    }
    w.end_object();
  }
};

struct ShadowConformanceReport {
  VerificationStatus status = VerificationStatus::Passed;
  std::string world_digest;
  std::string shadow_world_digest;
  std::string product_revision_digest;
  std::string shadow_revision_digest;
  std::string detail;
  ShadowDiffReport diff;
  void write_json(Writer& w) const {
    w.begin_object();
    w.member("status", status_text(status));
    w.member("world_digest", world_digest);
    w.member("shadow_world_digest", shadow_world_digest);
    w.member("product_revision_digest", product_revision_digest);
    w.member("shadow_revision_digest", shadow_revision_digest);
    w.member("detail", detail);
    if (!diff.is_empty()) {
      w.key("diff");
      diff.write_json(w);
    }
    w.end_object();
  }
};

struct FixtureArtifact {
  std::string fixture;
  VerificationStatus status = VerificationStatus::Passed;
  std::string observation_digest;
  std::string world_digest;
  shell::replay::ReplaySummary replay;
  GoldenReport golden;
  DeterminismReport determinism;
  ShadowConformanceReport shadow;
  GeneratedScenarioReport generated_scenarios;
  std::vector<InvariantFailureReport> invariant_failures;
  std::vector<CandidateAuthorityWarning> candidate_authority_warnings;
  ev::ProvenanceGraphExport provenance_graph;
};

struct CompositionOutcome {
  VerificationCheck check;
  std::optional<std::string> report_path;
  std::optional<analysis::CompositionAnalysisArtifact> report;
};

std::string preview_suffix(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string joined;
  for (const auto& i : items) joined += (joined.empty() ? "" : ", ") + i;
  return " (" + joined + ")";
}

Result<CompositionOutcome> composition_subchecks(const VerificationInputs& in) {
  CompositionOutcome out;
  out.check.name = "composition";
  std::set<std::string> namespaces;
  for (const auto& p : in.analysis->namespace_reduct_partitions)
    namespaces.insert(p.namespaces.begin(), p.namespaces.end());
  if (namespaces.size() < 2) {
    out.check.status = VerificationStatus::Skipped;
    out.check.detail = "skipped: " + std::to_string(namespaces.size()) + " agent namespace(s) detected";
    return out;
  }
  auto report =
      analysis::build_composition_analysis(in.app_dir, in.app_id, in.app_version, in.evaluator_digest,
                                           analysis::generated_at_now(), *in.program, *in.analysis, in.app_fixtures);
  if (!report) {
    return std::unexpected(
        VerificationError{VerificationError::Kind::Composition, {}, analysis::message(report.error())});
  }
  const fs::path path =
      in.app_dir / "generated/verification" / analysis::composition_report_filename(in.evaluator_digest);
  const std::string relative = rel(in.app_dir, path);
  if (report->summary.status == analysis::CheckStatus::Failed) {
    std::vector<std::string> parts;
    const auto& lints = report->no_unconstrained_cross_namespace_rules;
    if (lints.failure_count != 0) {
      std::vector<std::string> heads;
      for (const auto& l : lints.lints) {
        if (heads.size() < 3 && l.severity == analysis::Severity::Failure) heads.push_back(l.head_relation);
      }
      parts.push_back("no unconstrained cross-namespace rules failed: " + std::to_string(lints.failure_count) +
                      " rule(s)" + preview_suffix(heads));
    }
    const auto& deps = report->cross_namespace_dependency_analysis;
    if (report->summary.non_monotonic_namespace_cycle_failure_count != 0) {
      std::vector<std::string> cycles;
      for (const auto& c : deps.namespace_cycles) {
        if (cycles.size() >= 3 || c.severity != analysis::Severity::Failure) continue;
        std::string joined;
        for (const auto& n : c.namespaces) joined += (joined.empty() ? "" : " -> ") + n;
        cycles.push_back(joined);
      }
      parts.push_back("layered dependencies failed: " +
                      std::to_string(report->summary.non_monotonic_namespace_cycle_failure_count) +
                      " non-monotonic namespace cycle(s)" + preview_suffix(cycles));
    }
    const auto& coverage = report->invariant_fixture_coverage;
    if (coverage.uncovered_invariant_count != 0) {
      std::vector<std::string> names;
      for (const auto& i : coverage.invariants) {
        if (names.size() < 3 && !i.covered) names.push_back(i.invariant);
      }
      parts.push_back("invariant fixture coverage failed: " + std::to_string(coverage.uncovered_invariant_count) +
                      " invariant(s) uncovered" + preview_suffix(names));
    }
    std::string detail;
    for (const auto& p : parts) detail += (detail.empty() ? "" : "; ") + p;
    out.check.status = VerificationStatus::Failed;
    out.check.detail = detail.empty() ? "composition analysis failed" : detail;
    return out;
  }
  std::string suffix;
  if (in.composition_report) {
    auto stored = analysis::load_composition_analysis_report(*in.composition_report);
    if (!stored) {
      return std::unexpected(
          VerificationError{VerificationError::Kind::Composition, {}, analysis::message(stored.error())});
    }
    auto failures = analysis::verify_composition_report_against(*stored, *report);
    if (!failures) {
      return std::unexpected(
          VerificationError{VerificationError::Kind::Composition, {}, analysis::message(failures.error())});
    }
    const std::string supplied = rel(in.app_dir, *in.composition_report);
    if (!failures->empty()) {
      std::string joined;
      for (const auto& f : *failures) joined += (joined.empty() ? "" : "; ") + analysis::message(f);
      out.check.status = VerificationStatus::Failed;
      out.check.detail = "supplied report " + supplied + " failed verification: " + joined;
      return out;
    }
    suffix = "; verified supplied report: " + supplied;
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (auto ok = core::host::replace_file(path, analysis::artifact_to_json(*report)); !ok) {
    return std::unexpected(VerificationError{VerificationError::Kind::WriteCompositionReport, path.string(),
                                             core::host::os_error_text(ok.error())});
  }
  out.check.status = VerificationStatus::Passed;
  out.check.detail =
      report->summary.warning_count != 0
          ? "passed with " + std::to_string(report->summary.warning_count) + " warning(s); report: " + relative + suffix
          : "passed all 3 composition subchecks; report: " + relative + suffix;
  out.report_path = relative;
  out.report = std::move(*report);
  return out;
}

void write_summary(Writer& w, const shell::inspection::VerifySummary& s) { shell::inspection::write_json(w, s); }

void write_bundle(Writer& w, const VerificationInputs& in, VerificationStatus status, const std::string& generated_at,
                  const shell::inspection::VerifySummary& summary, const VerificationMonotonicityReport& monotonicity,
                  const std::vector<VerificationCheck>& checks, const CompositionOutcome& composition,
                  const std::vector<RedactionFinding>& findings, const std::vector<FixtureArtifact>& fixtures) {
  w.begin_object();
  w.member("version", "tesmar_verify_v1");
  w.member("app_id", in.app_id);
  w.member("evaluator_digest", in.evaluator_digest);
  if (in.prompt_bundle_digest) w.member("prompt_bundle_digest", *in.prompt_bundle_digest);
  w.key("llm_complete_active");
  w.boolean(in.llm_complete_active);
  w.member("generated_at", generated_at);
  w.member("status", status_text(status));
  w.key("summary");
  write_summary(w, summary);
  w.key("monotonicity_report");
  monotonicity.write_json(w);
  w.key("checks");
  w.begin_array();
  for (const auto& c : checks) c.write_json(w);
  w.end_array();
  if (composition.report) {
    w.member("composition_analysis_path", *composition.report_path);
    w.key("composition_analysis");
    w.value(analysis::artifact_to_json_value(*composition.report));
  }
  w.key("redaction_findings");
  w.begin_array();
  for (const auto& f : findings) w.value(f.to_json_value());
  w.end_array();
  w.key("fixtures");
  w.begin_array();
  for (const auto& f : fixtures) {
    w.begin_object();
    w.member("fixture", f.fixture);
    w.member("status", status_text(f.status));
    w.member("observation_digest", f.observation_digest);
    w.member("world_digest", f.world_digest);
    w.key("replay");
    shell::inspection::write_json(w, f.replay);
    w.key("golden");
    f.golden.write_json(w, *in.program);
    w.key("determinism");
    f.determinism.write_json(w);
    w.key("shadow");
    f.shadow.write_json(w);
    w.key("generated_scenarios");
    f.generated_scenarios.write_json(w);
    w.key("invariant_failures");
    w.begin_array();
    for (const auto& i : f.invariant_failures) i.write_json(w);
    w.end_array();
    if (!f.candidate_authority_warnings.empty()) {
      w.key("candidate_authority_warnings");
      w.begin_array();
      for (const auto& c : f.candidate_authority_warnings) c.write_json(w);
      w.end_array();
    }
    w.key("provenance_graph");
    w.value(f.provenance_graph.to_json_value());
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

Result<core::json::Value> redacted_bundle(const VerificationInputs& in, Writer&& w) {
  auto value = in.policy->redact_serializable(w.take_value());
  if (!value) {
    return std::unexpected(
        VerificationError{VerificationError::Kind::EncodeBundle, {}, shell::redaction::message(value.error())});
  }
  normalize_verification_bundle_json(*value);
  return std::move(*value);
}

void normalize_counterexample_path(core::json::Value* record) {
  if (record == nullptr || !record->is_object()) return;
  auto it = record->as_object().find("fixture_path");
  if (it == record->as_object().end() || !it->second.is_string()) return;
  std::string path = it->second.as_string();
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  const auto at = path.find("generated/verification/");
  if (at != std::string::npos) it->second = core::json::Value(path.substr(at));
}

core::json::Value* member(core::json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.as_object().find(key);
  return it == v.as_object().end() ? nullptr : &it->second;
}

}  // namespace

void VerificationMonotonicityReport::write_json(Writer& w) const {
  w.begin_object();
  w.key("monotonic_rules");
  w.unsigned_integer(monotonic_rules);
  w.key("non_monotonic_rules");
  w.unsigned_integer(non_monotonic_rules);
  w.key("monotonic_strata");
  w.unsigned_integer(monotonic_strata);
  w.key("non_monotonic_strata");
  w.unsigned_integer(non_monotonic_strata);
  w.key("non_monotonic_reasons");
  w.begin_array();
  for (const auto& r : non_monotonic_reasons) {
    w.begin_object();
    w.member("reason", r.reason);
    w.key("count");
    w.unsigned_integer(r.count);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

VerificationMonotonicityReport monotonicity_report(const analysis::OntologyAnalysisReport& a) {
  VerificationMonotonicityReport r;
  r.monotonic_rules = a.monotonicity_summary.monotonic_rules;
  r.non_monotonic_rules = a.monotonicity_summary.non_monotonic_rules;
  r.monotonic_strata = a.monotonicity_summary.monotonic_strata.size();
  r.non_monotonic_strata = a.monotonicity_summary.non_monotonic_strata.size();
  // Category order: negation, aggregate, mutation, ungrounded comparison, ungrounded helper call.
  std::uint64_t counts[5] = {0, 0, 0, 0, 0};
  for (const auto& rule : a.rule_shapes) {
    bool has[5] = {false, false, false, false, false};
    for (const auto& reason : rule.non_monotonicity_reasons) {
      std::visit(
          [&](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, analysis::NegatedRelationReason> ||
                          std::is_same_v<X, analysis::NegatedAtomReason>) {
              has[0] = true;
            } else if constexpr (std::is_same_v<X, analysis::AggregateSubqueryReason>) {
              has[1] = true;
            } else if constexpr (std::is_same_v<X, analysis::MutationRuleReason>) {
              has[2] = true;
            } else if constexpr (std::is_same_v<X, analysis::UngroundedComparisonReason>) {
              has[3] = true;
            } else {
              has[4] = true;
            }
          },
          reason);
    }
    for (int i = 0; i < 5; ++i) counts[i] += has[i] ? 1 : 0;
  }
  const char* names[5] = {"negation", "aggregate", "mutation", "ungrounded_comparison", "ungrounded_helper_call"};
  for (int i = 0; i < 5; ++i) {
    if (counts[i] != 0) r.non_monotonic_reasons.push_back({names[i], counts[i]});
  }
  return r;
}

void normalize_verification_bundle_json(core::json::Value& bundle) {
  if (!bundle.is_object()) return;
  auto& top = bundle.as_object();
  top.erase("generated_at");
  if (auto* summary = member(bundle, "summary"); summary != nullptr && summary->is_object()) {
    summary->as_object().erase("duration_ms");
  }
  if (auto* composition = member(bundle, "composition_analysis"); composition != nullptr && composition->is_object()) {
    composition->as_object().erase("generated_at");
  }
  auto* fixtures = member(bundle, "fixtures");
  if (fixtures == nullptr || !fixtures->is_array()) return;
  for (auto& fixture : fixtures->as_array()) {
    if (auto* replay = member(fixture, "replay"); replay != nullptr && replay->is_object()) {
      replay->as_object().erase("duration_ms");
    }
    if (auto* failures = member(fixture, "invariant_failures"); failures != nullptr && failures->is_array()) {
      for (auto& f : failures->as_array()) normalize_counterexample_path(member(f, "counterexample"));
    }
    if (auto* scenarios = member(fixture, "generated_scenarios"); scenarios != nullptr) {
      if (auto* failures = member(*scenarios, "failures"); failures != nullptr && failures->is_array()) {
        for (auto& f : failures->as_array()) normalize_counterexample_path(member(f, "counterexample"));
      }
    }
  }
}

Result<VerificationRun> run_verification(const VerificationInputs& in) {
  if (in.fixtures.empty()) {
    return std::unexpected(VerificationError{VerificationError::Kind::NoFixtures, in.app_dir.string(), {}});
  }
  const auto started = std::chrono::steady_clock::now();
  const fs::path bundle_dir = in.app_dir / "generated/verification";
  {
    std::error_code ec;
    fs::create_directories(bundle_dir, ec);
    if (ec) {
      return std::unexpected(VerificationError{VerificationError::Kind::CreateBundleDirectory, bundle_dir.string(),
                                               core::host::os_error_text(ec.value())});
    }
  }
  const fs::path bundle_path = bundle_dir / (in.app_id + ".json");
  const std::string bundle_relative = rel(in.app_dir, bundle_path);

  VerifyContext ctx;
  ctx.app_dir = in.app_dir;
  ctx.evaluator_digest = in.evaluator_digest;
  ctx.product = in.product;
  ctx.shadow = in.shadow;
  ctx.mappers = in.mappers;
  ctx.policy = in.policy;
  ctx.program = in.program;
  ctx.budget = verification_work_budget();

  const auto accepted = accepted_candidate_relations(*in.program);
  auto composition = composition_subchecks(in);
  if (!composition) return std::unexpected(composition.error());
  VerificationRun run;
  run.monotonicity = monotonicity_report(*in.analysis);

  std::vector<RedactionFinding> findings;
  std::vector<FixtureArtifact> artifacts;
  std::uint64_t failed_fixtures = 0, shadow_conforming = 0, scenario_total = 0, scenario_failures = 0;
  std::uint64_t golden_passed = 0, invariant_matched = 0, invariant_violations = 0, deterministic_count = 0;
  std::uint64_t fixtures_with_warnings = 0;
  std::uint64_t totals[6] = {0, 0, 0, 0, 0, 0};

  for (const auto& fixture_path : in.fixtures) {
    FixtureArtifact art;
    art.fixture = rel(in.app_dir, fixture_path);
    const std::string& fixture = art.fixture;
    auto observations = shell::store::parse_observation_jsonl(fixture_path);
    if (!observations) return std::unexpected(store_failure(observations.error()));
    auto exported = redacted_jsonl(ctx, *observations);
    if (!exported) return std::unexpected(exported.error());
    auto reparsed = shell::store::parse_observation_jsonl_str(fixture, *exported);
    if (!reparsed) return std::unexpected(store_failure(reparsed.error()));
    auto audit = in.policy->audit_observations("exported_fixture:" + fixture, *reparsed);
    findings.insert(findings.end(), audit.begin(), audit.end());

    auto product = product_replay(ctx, fixture, *observations);
    if (!product) return std::unexpected(product.error());
    const WorldState world = WorldState::from_state(product->state);
    art.world_digest = world.digest();
    art.observation_digest = hash_bytes("observations", *exported);

    auto shadow = shadow_replay(ctx, fixture, *observations);
    if (!shadow) return std::unexpected(shadow.error());
    const WorldState shadow_world = WorldState::from_state(shadow->state);
    art.shadow.diff = build_shadow_diff_report(diff(world, shadow_world), product->state, shadow->state, ctx.budget);
    const bool conforms = art.shadow.diff.is_empty();
    art.shadow.status = conforms ? VerificationStatus::Passed : VerificationStatus::Failed;
    art.shadow.world_digest = art.world_digest;
    art.shadow.shadow_world_digest = shadow_world.digest();
    art.shadow.product_revision_digest = product->summary.revision_digest;
    art.shadow.shadow_revision_digest = shadow->summary.revision_digest;
    art.shadow.detail = conforms
                            ? "product and shadow evaluators produced the same world state"
                            : "product and shadow evaluators diverged on " +
                                  std::to_string(art.shadow.diff.entry_count()) + " tuple(s) or invariant instance(s)";
    if (conforms) ++shadow_conforming;

    const fs::path expectation = expectation_path_for_fixture(fixture_path);
    art.golden.expectation_path = rel(in.app_dir, expectation);
    std::error_code ec;
    (void)fs::status(expectation, ec);
    if (ec || !fs::exists(expectation, ec)) {
      art.golden.diff.missing_expectation = true;
    } else {
      auto text = core::host::read_file(expectation);
      if (!text) {
        return std::unexpected(VerificationError{VerificationError::Kind::ReadExpectation, expectation.string(),
                                                 core::host::message(text.error())});
      }
      auto expected = parse_fixture_expectation(*text);
      if (!expected) {
        return std::unexpected(
            VerificationError{VerificationError::Kind::ParseExpectation, expectation.string(), expected.error()});
      }
      art.golden.expected_world_digest = expected->digest();
      art.golden.diff = diff(world, *expected);
      for (const auto& t : art.golden.diff.missing_facts) {
        art.golden.diff.why_not_missing_facts.push_back(
            explain_missing_tuple(*in.program, product->state, t, ctx.budget));
      }
      for (const auto& t : art.golden.diff.missing_intents) {
        art.golden.diff.why_not_missing_intents.push_back(
            explain_missing_tuple(*in.program, product->state, t, ctx.budget));
      }
    }
    const auto& gd = art.golden.diff;
    art.golden.status = !gd.missing_expectation && !gd.has_tuple_differences() ? VerificationStatus::Passed
                                                                               : VerificationStatus::Failed;
    if (art.golden.status == VerificationStatus::Passed) ++golden_passed;
    if (gd.missing_invariant_violations.empty() && gd.unexpected_invariant_violations.empty()) ++invariant_matched;

    if (!gd.missing_expectation && gd.has_tuple_differences()) {
      std::vector<std::string> previews;
      extend_previews(previews, fixture, *in.program, "missing fact", gd.missing_facts);
      extend_previews(previews, fixture, *in.program, "unexpected fact", gd.unexpected_facts);
      extend_previews(previews, fixture, *in.program, "missing intent", gd.missing_intents);
      extend_previews(previews, fixture, *in.program, "unexpected intent", gd.unexpected_intents);
      extend_previews(previews, fixture, *in.program, "missing contradiction", gd.missing_contradictions);
      extend_previews(previews, fixture, *in.program, "unexpected contradiction", gd.unexpected_contradictions);
      run.diff_previews.insert(run.diff_previews.end(), previews.begin(), previews.end());
    }

    auto determinism =
        verify_replay_determinism(ctx, fixture, *observations, *product, shadow->state.provenance_justifications);
    if (!determinism) return std::unexpected(determinism.error());
    art.determinism = std::move(*determinism);
    const bool deterministic = art.determinism.status == VerificationStatus::Passed;
    if (deterministic) ++deterministic_count;

    art.candidate_authority_warnings = candidate_authority_warnings(fixture, product->state, accepted);
    for (const auto& w : art.candidate_authority_warnings) run.authority_warnings.push_back("warning: " + w.detail);
    if (!art.candidate_authority_warnings.empty()) ++fixtures_with_warnings;

    if (!product->state.invariant_violations.empty()) {
      auto failures = invariant_failure_reports(ctx, fixture, *observations, product->state, findings);
      if (!failures) return std::unexpected(failures.error());
      art.invariant_failures = std::move(*failures);
    }

    auto scenarios = run_generated_scenarios(ctx, fixture, *observations, findings);
    if (!scenarios) return std::unexpected(scenarios.error());
    art.generated_scenarios = std::move(*scenarios);
    scenario_total += art.generated_scenarios.scenario_count;
    scenario_failures += art.generated_scenarios.failures.size();

    const bool passed = art.golden.status == VerificationStatus::Passed && deterministic && conforms &&
                        art.generated_scenarios.status == VerificationStatus::Passed;
    art.status = passed ? VerificationStatus::Passed : VerificationStatus::Failed;
    if (!passed) ++failed_fixtures;

    const auto& s = product->summary;
    totals[0] += s.observation_count;
    totals[1] += s.atom_count;
    totals[2] += s.fact_count;
    totals[3] += s.intent_count;
    totals[4] += s.contradiction_count;
    totals[5] += s.invariant_violation_count;
    invariant_violations += s.invariant_violation_count;

    shell::inspection::FixtureSummary fs_;
    fs_.fixture = fixture;
    fs_.passed = passed;
    fs_.observation_count = s.observation_count;
    fs_.atom_count = s.atom_count;
    fs_.fact_count = s.fact_count;
    fs_.intent_count = s.intent_count;
    fs_.contradiction_count = s.contradiction_count;
    fs_.invariant_violation_count = s.invariant_violation_count;
    fs_.golden_expected = true;
    fs_.golden_matched = art.golden.status == VerificationStatus::Passed;
    fs_.deterministic = deterministic;
    fs_.world_digest = art.world_digest;
    run.summary.fixtures.push_back(std::move(fs_));

    art.replay = product->summary;
    art.provenance_graph = ev::provenance_graph_export(product->state);
    artifacts.push_back(std::move(art));
  }

  const std::uint64_t n = in.fixtures.size();
  const auto failed_if = [](bool failed) { return failed ? VerificationStatus::Failed : VerificationStatus::Passed; };
  run.checks = {
      {"fixture_replay", VerificationStatus::Passed, "replayed " + std::to_string(n) + " fixture(s)"},
      {"golden_fixtures", failed_if(golden_passed != n),
       std::to_string(golden_passed) + " fixture expectation(s) matched"},
      {"invariants", failed_if(invariant_matched != n),
       std::to_string(invariant_matched) + " fixture(s) matched expected invariant outcomes (" +
           std::to_string(invariant_violations) + " invariant violation(s) recorded)"},
      {"candidate_authority_lints", VerificationStatus::Passed,
       std::to_string(run.authority_warnings.size()) + " authority warning(s) across " +
           std::to_string(fixtures_with_warnings) + " fixture(s)"},
      {"provenance_bundle", VerificationStatus::Passed, "bundled " + std::to_string(n) + " provenance graph export(s)"},
      {"replay_determinism", failed_if(deterministic_count != n),
       std::to_string(deterministic_count) +
           " fixture(s) matched fresh replays plus repeated mapper/helper invocations"},
      {"generated_scenarios", failed_if(scenario_failures != 0),
       std::to_string(scenario_total) + " generated scenario(s) replayed with " + std::to_string(scenario_failures) +
           " failure(s)"},
      {"shadow_reference_evaluator", failed_if(shadow_conforming != n),
       std::to_string(shadow_conforming) + " of " + std::to_string(n) +
           " fixture replays matched the shadow reference evaluator"},
      {"secret_redaction", VerificationStatus::Passed,
       "no obvious secret material was found in verification artifacts"},
      composition->check,
  };
  const auto elapsed = std::chrono::steady_clock::now() - started;
  auto& summary = run.summary;
  summary.passed = false;
  summary.fixture_count = n;
  summary.failed_fixture_count = failed_fixtures;
  summary.evaluator_digest = in.evaluator_digest;
  summary.prompt_bundle_digest = in.prompt_bundle_digest;
  summary.llm_complete_active = in.llm_complete_active;
  summary.observation_count = totals[0];
  summary.atom_count = totals[1];
  summary.fact_count = totals[2];
  summary.intent_count = totals[3];
  summary.contradiction_count = totals[4];
  summary.invariant_violation_count = totals[5];
  summary.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  summary.bundle_path = bundle_relative;
  summary.shadow_conforming_fixture_count = shadow_conforming;
  const auto& shape = in.analysis->rule_shape_summary;
  summary.rule_shape_summary = {shape.total_rules,
                                shape.guarded_count,
                                shape.frontier_guarded_count,
                                shape.acyclic_count,
                                shape.star_join_friendly_count,
                                shape.unconstrained_count,
                                shape.unconstrained_rules};

  const std::string generated_at = core::time::system_timestamp_utc_millis();
  {
    Writer w = Writer::tree();
    write_bundle(w, in, VerificationStatus::Failed, generated_at, summary, run.monotonicity, run.checks, *composition,
                 findings, artifacts);
    auto audited = redacted_bundle(in, std::move(w));
    if (!audited) return std::unexpected(audited.error());
    auto found = in.policy->audit_json("bundle", *audited);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  VerificationCheck* secret = nullptr;
  for (auto& c : run.checks) {
    if (c.name == "secret_redaction") secret = &c;
  }
  if (secret == nullptr) {
    return std::unexpected(
        VerificationError{VerificationError::Kind::Internal, {}, "redaction check missing from verification run"});
  }
  if (!findings.empty()) {
    secret->status = VerificationStatus::Failed;
    secret->detail = std::to_string(findings.size()) + " potential secret exposure(s) found";
  }
  bool passed = failed_fixtures == 0;
  for (const auto& c : run.checks) passed = passed && c.status != VerificationStatus::Failed;
  summary.passed = passed;
  run.passed = passed;

  Writer w = Writer::tree();
  write_bundle(w, in, passed ? VerificationStatus::Passed : VerificationStatus::Failed, generated_at, summary,
               run.monotonicity, run.checks, *composition, findings, artifacts);
  auto bundle = redacted_bundle(in, std::move(w));
  if (!bundle) return std::unexpected(bundle.error());
  if (auto ok = core::host::replace_file(bundle_path, core::json::write_pretty(*bundle)); !ok) {
    return std::unexpected(VerificationError{VerificationError::Kind::WriteBundle, bundle_path.string(),
                                             core::host::os_error_text(ok.error())});
  }
  if (run.diff_previews.size() > 8) run.diff_previews.resize(8);
  return run;
}

}  // namespace tesmar::cli::verify
