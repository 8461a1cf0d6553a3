#include "cli/verify/invariant_failures.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "cli/analysis/canonical_rule_id.hpp"
#include "cli/verify/scenarios.hpp"
#include "cli/verify/why_not.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::verify {
namespace {

namespace fs = std::filesystem;
namespace ir = lang::ir;
namespace ev = shell::evaluator;

constexpr std::string_view kCandidate = "candidate.";

CanonicalValue literal_value(const ir::Literal& l) {
  switch (l.kind) {
    case ir::LiteralKind::Integer:
      return CanonicalValue(static_cast<long long>(l.integer));
    case ir::LiteralKind::Float: {
      char* end = nullptr;
      const double d = std::strtod(l.text.c_str(), &end);
      return CanonicalValue((end != nullptr && *end == '\0' && !l.text.empty()) ? d : 0.0);
    }
    case ir::LiteralKind::Boolean:
      return CanonicalValue(l.boolean);
    default:
      return CanonicalValue(l.text);
  }
}

bool matches(const std::vector<ir::Term>& terms, const CanonicalValue& value,
             const std::map<std::string, CanonicalValue, std::less<>>& bound) {
  if (value.kind() != CanonicalValue::Kind::Array || value.as_array().size() != terms.size()) return false;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const auto& t = terms[i];
    const auto& v = value.as_array()[i];
    if (t.kind == ir::TermKind::Variable) {
      if (auto it = bound.find(t.name); it != bound.end() && !(it->second == v)) return false;
    } else if (t.kind == ir::TermKind::Literal) {
      if (!(literal_value(t.value) == v)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<const ev::MaterializedFact*> supporting_facts(const ir::Invariant& invariant,
                                                          const CanonicalValue& parameters,
                                                          const ev::EvaluatorCheckpointState& state) {
  std::map<std::string, CanonicalValue, std::less<>> bound;
  if (parameters.kind() == CanonicalValue::Kind::Array) {
    const auto& values = parameters.as_array();
    for (std::size_t i = 0; i < std::min(values.size(), invariant.parameters.size()); ++i) {
      bound.emplace(invariant.parameters[i], values[i]);
    }
  }
  std::vector<const ev::MaterializedFact*> out;
  for (const auto& clause : invariant.body) {
    const std::string* relation = nullptr;
    const std::vector<ir::Term>* terms = nullptr;
    if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
      relation = &atom->name;
      terms = &atom->terms;
    } else if (const auto* aggregate = std::get_if<ir::AggregateComparison>(&clause)) {
      relation = &aggregate->left.source.relation;
      terms = &aggregate->left.source.terms;
    } else if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
      if (const auto* a = std::get_if<ir::AggregateExpr>(&assignment->expression)) {
        relation = &a->source.relation;
        terms = &a->source.terms;
      }
    }
    if (relation == nullptr) continue;
    for (const auto& f : state.facts) {
      if (f.relation == *relation && matches(*terms, f.value, bound)) out.push_back(&f);
    }
  }
  return out;
}

void InvariantFailureReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("invariant", invariant);
  w.key("parameters");
  parameters.write_json(w);
  w.key("source_span");
  if (source_span) {
    source_span->write_json(w);
  } else {
    w.null();
  }
  w.key("supporting_facts");
  w.begin_array();
  for (const auto& f : supporting_facts) f.write_json(w);
  w.end_array();
  w.key("provenance_trace");
  w.begin_array();
  for (const auto& t : provenance_trace) t.write_json(w);
  w.end_array();
  w.key("counterexample");
  counterexample.write_json(w);
  w.end_object();
}

Result<std::vector<InvariantFailureReport>> invariant_failure_reports(
    const VerifyContext& ctx, std::string_view fixture, const std::vector<Observation>& observations,
    const ev::EvaluatorCheckpointState& state, std::vector<shell::redaction::RedactionFinding>& findings) {
  const fs::path dir = ctx.app_dir / "generated/verification/counterexamples";
  std::map<std::string, SpanReport, std::less<>> rule_spans;
  for (const auto& rule : ctx.program->rules)
    rule_spans.emplace(analysis::canonical_rule_id(rule), span_report(rule.span));
  const TraceContext trace_ctx(state, std::move(rule_spans));

  std::vector<InvariantFailureReport> reports;
  for (const auto& violation : state.invariant_violations) {
    InvariantFailureReport report;
    report.invariant = violation.invariant;
    report.parameters = violation.parameters;
    const ir::Invariant* declared = nullptr;
    for (const auto& inv : ctx.program->invariants) {
      if (declared == nullptr && inv.name == violation.invariant) declared = &inv;
    }
    std::vector<const ev::MaterializedFact*> facts;
    if (declared != nullptr) {
      report.source_span = span_report(declared->span);
      facts = supporting_facts(*declared, violation.parameters, state);
    }
    for (const auto* f : facts) report.supporting_facts.push_back({f->relation, f->value});
    WorldState sorted;
    sorted.facts = report.supporting_facts;
    sorted.canonicalize();
    report.supporting_facts = std::move(sorted.facts);

    std::map<std::string, RuleTraceReport> traces;
    for (const auto& tuple : report.supporting_facts) {
      const std::vector<CanonicalValue> values = tuple.value.kind() == CanonicalValue::Kind::Array
                                                     ? tuple.value.as_array()
                                                     : std::vector<CanonicalValue>{tuple.value};
      WalkBudget walk{ctx.budget};
      collect_rule_traces(ev::fact_id(tuple.relation, values), trace_ctx, traces, walk);
    }
    for (auto& [id, t] : traces) report.provenance_trace.push_back(std::move(t));

    auto reduced =
        reduce_observations(observations, ctx.budget, [&](const std::vector<Observation>& candidate) -> Result<bool> {
          auto replayed = product_replay(ctx, "counterexample", candidate);
          if (!replayed) return std::unexpected(replayed.error());
          for (const auto& v : replayed->state.invariant_violations) {
            if (v.invariant == violation.invariant && v.parameters == violation.parameters) return true;
          }
          return false;
        });
    if (!reduced) return std::unexpected(reduced.error());

    Writer key;
    key.begin_array();
    key.string(fixture);
    key.string(violation.invariant);
    violation.parameters.write_json(key);
    key.end_array();
    const fs::path path = dir / (sanitize_filename(fixture) + "-" + sanitize_filename(violation.invariant) + "-" +
                                 short_hash(key.take_text()) + ".jsonl");
    auto bytes = redacted_jsonl(ctx, reduced->observations);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = write_counterexample_file(path, *bytes); !ok) return std::unexpected(ok.error());
    report.counterexample.fixture_path = path.string();
    report.counterexample.observation_count = reduced->observations.size();
    report.counterexample.observations = std::move(reduced->observations);
    report.counterexample.reduction_stopped = reduced->stopped;
    reports.push_back(std::move(report));
  }
  for (const auto& report : reports) {
    auto back = shell::store::parse_observation_jsonl(report.counterexample.fixture_path);
    if (!back) return std::unexpected(store_failure(back.error()));
    auto found = ctx.policy->audit_observations("counterexample:" + report.invariant, *back);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  return reports;
}

void CandidateAuthorityWarning::write_json(Writer& w) const {
  w.begin_object();
  w.member("relation", relation);
  w.key("tuple_count");
  w.unsigned_integer(tuple_count);
  if (!sample_tuples.empty()) {
    w.key("sample_tuples");
    w.begin_array();
    for (const auto& t : sample_tuples) t.write_json(w);
    w.end_array();
  }
  w.member("detail", detail);
  w.end_object();
}

std::set<std::string> accepted_candidate_relations(const ir::Program& program) {
  std::map<std::string, std::set<std::string>> consumers;
  for (const auto& rule : program.rules) {
    std::set<std::string> reads;
    for (const auto& clause : rule.body) {
      if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) reads.insert(atom->name);
      if (const auto* agg = std::get_if<ir::AggregateComparison>(&clause)) reads.insert(agg->left.source.relation);
      if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
        if (const auto* a = std::get_if<ir::AggregateExpr>(&assignment->expression)) reads.insert(a->source.relation);
      }
    }
    for (const auto& r : reads) {
      if (r.starts_with(kCandidate)) consumers[r].insert(rule.head.name);
    }
  }
  std::set<std::string> accepted;
  for (const auto& [start, unused] : consumers) {
    std::set<std::string> visited{start};
    std::vector<std::string> pending{start};
    bool found = false;
    while (!pending.empty() && !found) {
      const std::string r = std::move(pending.back());
      pending.pop_back();
      auto it = consumers.find(r);
      if (it == consumers.end()) continue;
      for (const auto& next : it->second) {
        if (!next.starts_with(kCandidate)) {
          found = true;
          break;
        }
        if (visited.insert(next).second) pending.push_back(next);
      }
    }
    if (found) accepted.insert(start);
  }
  return accepted;
}

std::vector<CandidateAuthorityWarning> candidate_authority_warnings(std::string_view fixture,
                                                                    const ev::EvaluatorCheckpointState& state,
                                                                    const std::set<std::string>& accepted) {
  std::map<std::string, std::vector<WorldTuple>> grouped;
  for (const auto& f : state.facts) {
    if (f.relation.starts_with(kCandidate) && !accepted.contains(f.relation)) {
      grouped[f.relation].push_back({f.relation, f.value});
    }
  }
  std::vector<CandidateAuthorityWarning> out;
  for (auto& [relation, tuples] : grouped) {
    WorldState sorted;
    sorted.facts = std::move(tuples);
    sorted.canonicalize();
    CandidateAuthorityWarning w;
    w.relation = relation;
    w.tuple_count = sorted.facts.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(3, sorted.facts.size()); ++i) {
      w.sample_tuples.push_back(sorted.facts[i].value);
    }
    w.detail = std::string(fixture) + " retains " + std::to_string(w.tuple_count) + " committed tuple(s) for " +
               relation + " without an explicit acceptance or review path";
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace tesmar::cli::verify
