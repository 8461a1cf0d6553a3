#include "cli/analysis/coverage.hpp"

#include <algorithm>

#include "cli/analysis/canonical_rule_id.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/lang/relation_namespace.hpp"
#include "core/error/try.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::analysis {

namespace ir = lang::ir;

namespace {

std::string ns(const std::string& relation) { return lang::namespaces::relation_namespace(relation, "root"); }

std::vector<std::string> pieces(const std::string& name, std::string_view separators) {
  std::vector<std::string> out;
  std::string current;
  for (char c : name) {
    if (separators.find(c) != std::string_view::npos) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool has_piece(const std::string& name, std::string_view separators, std::initializer_list<std::string_view> words) {
  for (const auto& p : pieces(name, separators)) {
    if (std::find(words.begin(), words.end(), p) != words.end()) return true;
  }
  return false;
}

constexpr std::string_view kEvidenceSeparators = "-._";
constexpr std::string_view kReviewSeparators = "._";

std::set<std::string> body_relations(const ir::Rule& rule) {
  std::set<std::string> out;
  extend_relations_from_clauses(out, rule.body);
  return out;
}

template <typename Set>
std::vector<std::string> as_list(const Set& set) {
  return {set.begin(), set.end()};
}

std::vector<std::string> intents_of(const std::set<std::string>& relations) {
  std::vector<std::string> out;
  for (const auto& r : relations) {
    if (ns(r) == "intent") out.push_back(r);
  }
  return out;
}

void write_count(json::Writer& w, std::string_view key, std::uint64_t n) {
  w.key(key);
  w.unsigned_integer(n);
}

void write_flag(json::Writer& w, std::string_view key, bool b) {
  w.key(key);
  w.boolean(b);
}

void write_json(json::Writer& w, const PolicyRelationCoverageRecord& r) {
  w.begin_object();
  w.member("relation", r.relation);
  w.member("kind", policy_kind_text(r.kind));
  w.end_object();
}

void write_json(json::Writer& w, const PolicyRuleCoverageRecord& r) {
  w.begin_object();
  w.member("rule_id", r.rule_id);
  w.member("head_relation", r.head_relation);
  write_flag(w, "writes_policy_relation", r.writes_policy_relation);
  core::json::write_member(w, "reads_policy_relations", r.reads_policy_relations);
  w.end_object();
}

void write_json(json::Writer& w, const ReviewRuleCoverageRecord& r) {
  w.begin_object();
  w.member("rule_id", r.rule_id);
  w.member("head_relation", r.head_relation);
  write_flag(w, "writes_review_relation", r.writes_review_relation);
  core::json::write_member(w, "reads_review_relations", r.reads_review_relations);
  core::json::write_member(w, "reads_review_atom_relations", r.reads_review_atom_relations);
  w.end_object();
}

void write_json(json::Writer& w, const NegatedIntentRuleRecord& r) {
  w.begin_object();
  w.member("rule_id", r.rule_id);
  w.member("head_relation", r.head_relation);
  core::json::write_member(w, "negated_relations", r.negated_relations);
  core::json::write_member(w, "negated_atom_relations", r.negated_atom_relations);
  core::json::write_member(w, "positive_evidence_gates", r.positive_evidence_gates);
  write_flag(w, "has_positive_evidence_gate", r.has_positive_evidence_gate);
  w.end_object();
}

template <typename T>
void write_records(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

// Reading.
using json::Error;
using json::RecordReader;
using json::Value;
template <typename T>
using Read = std::expected<T, Error>;

Read<std::vector<std::string>> names_at(const RecordReader& r, std::string_view key) {
  auto v = r.required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(json::invalid_type(**v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : (*v)->as_array()) {
    auto s = json::read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <typename T, typename F>
Read<std::vector<T>> records_at(const RecordReader& r, std::string_view key, F read) {
  auto v = r.array(key);
  if (!v) return std::unexpected(v.error());
  std::vector<T> out;
  for (const auto& item : **v) {
    auto one = read(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

Read<bool> counts_into(const RecordReader& r,
                       std::initializer_list<std::pair<std::string_view, std::uint64_t*>> counts) {
  for (const auto& [key, target] : counts) {
    auto n = r.u64(key);
    if (!n) return std::unexpected(n.error());
    *target = *n;
  }
  return true;
}

Read<PolicyRelationKind> policy_kind_of(const Value& v) {
  auto text = json::read_string(v);
  if (!text) return std::unexpected(text.error());
  for (auto k : {PolicyRelationKind::Lifecycle, PolicyRelationKind::Exception, PolicyRelationKind::RuleCoverage,
                 PolicyRelationKind::DomainPolicy}) {
    if (policy_kind_text(k) == *text) return k;
  }
  return std::unexpected(json::unknown_variant(*text, {"lifecycle", "exception", "rule_coverage", "domain_policy"}));
}

Read<NegatedIntentRuleRecord> negated_rule_of(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct NegatedIntentRuleRecord"));
  auto rule_id = TESMAR_TRY(r.string("rule_id"));
  auto head = TESMAR_TRY(r.string("head_relation"));
  auto negated = TESMAR_TRY(names_at(r, "negated_relations"));
  auto negated_atoms = TESMAR_TRY(names_at(r, "negated_atom_relations"));
  auto gates = TESMAR_TRY(names_at(r, "positive_evidence_gates"));
  auto has_gate = TESMAR_TRY(r.boolean("has_positive_evidence_gate"));
  return NegatedIntentRuleRecord{std::move(rule_id),       std::move(head),  std::move(negated),
                                 std::move(negated_atoms), std::move(gates), has_gate};
}

}  // namespace

std::string_view status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::Passed:
      return "passed";
    case CheckStatus::Warning:
      return "warning";
    case CheckStatus::Failed:
      return "failed";
  }
  return "failed";
}

std::expected<CheckStatus, json::Error> status_from_json_value(const json::Value& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  for (auto s : {CheckStatus::Passed, CheckStatus::Warning, CheckStatus::Failed}) {
    if (status_text(s) == *text) return s;
  }
  return std::unexpected(json::unknown_variant(*text, {"passed", "warning", "failed"}));
}

std::string_view policy_kind_text(PolicyRelationKind kind) {
  switch (kind) {
    case PolicyRelationKind::Lifecycle:
      return "lifecycle";
    case PolicyRelationKind::Exception:
      return "exception";
    case PolicyRelationKind::RuleCoverage:
      return "rule_coverage";
    case PolicyRelationKind::DomainPolicy:
      return "domain_policy";
  }
  return "domain_policy";
}

PolicyRelationKind classify_policy_relation(const std::string& name) {
  if (name == "policy.rule_coverage") return PolicyRelationKind::RuleCoverage;
  if (name.starts_with("policy.exception")) return PolicyRelationKind::Exception;
  for (std::string_view lifecycle : {"policy.source_document", "policy.effective_window", "policy.jurisdiction",
                                     "policy.approved_by", "policy.rule_coverage"}) {
    if (name == lifecycle) return PolicyRelationKind::Lifecycle;
  }
  return PolicyRelationKind::DomainPolicy;
}

bool is_review_relation(const std::string& name) {
  auto space = ns(name);
  if (space == "policy") return false;
  if (space == "review") return true;
  return has_piece(name, kReviewSeparators, {"review", "reviewed"});
}

void classify_evidence_surface(const std::string& name, std::set<std::string>& obligations,
                               std::set<std::string>& unknowns, std::set<std::string>& freshness) {
  if (has_piece(name, kEvidenceSeparators,
                {"evidence", "required", "requires", "mandatory", "obligation", "requirement"})) {
    obligations.insert(name);
  }
  if (has_piece(name, kEvidenceSeparators, {"absent", "unknown", "missing"})) unknowns.insert(name);
  if (has_piece(name, kEvidenceSeparators, {"current", "fresh", "stale"})) freshness.insert(name);
}

bool is_positive_evidence_gate(const std::string& name) {
  if (ns(name) == "policy") return true;
  return has_piece(
      name, kEvidenceSeparators,
      {"safe", "fresh", "known", "valid", "policy", "review", "synced", "current", "healthy", "accepted", "approved",
       "evidence", "reviewed", "verified", "confirmed", "satisfied", "authorized", "documented"});
}

std::set<std::string> transitive_dependent_relations(const std::set<std::string>& seeds,
                                                     const std::map<std::string, std::set<std::string>>& dependencies) {
  std::set<std::string> result = seeds;
  bool added = true;
  while (added) {
    added = false;
    for (const auto& [relation, uses] : dependencies) {
      if (result.contains(relation)) continue;
      if (std::any_of(uses.begin(), uses.end(), [&](const std::string& u) { return result.contains(u); })) {
        result.insert(relation);
        added = true;
      }
    }
  }
  return result;
}

PolicyLifecycleCoverage policy_lifecycle_coverage(const ir::Program& program) {
  PolicyLifecycleCoverage out;
  std::set<std::string> policy;
  for (const auto& decl : program.relations) {
    if (ns(decl.name) == "policy") policy.insert(decl.name);
  }
  if (policy.empty()) return out;
  for (std::string_view surface : {"policy.approved_by", "policy.effective_window", "policy.jurisdiction",
                                   "policy.rule_coverage", "policy.source_document"}) {
    if (!policy.contains(std::string(surface))) out.missing_lifecycle_surfaces.emplace_back(surface);
  }
  for (const auto& r : policy) {
    out.policy_relations.push_back({r, classify_policy_relation(r)});
    if (out.policy_relations.back().kind != PolicyRelationKind::DomainPolicy) ++out.lifecycle_relation_count;
  }
  std::map<std::string, std::set<std::string>> dependencies;
  for (const auto& rule : program.rules) {
    auto body = body_relations(rule);
    std::vector<std::string> reads;
    for (const auto& r : body) {
      if (ns(r) == "policy") reads.push_back(r);
    }
    bool writes = ns(rule.head.name) == "policy";
    dependencies[rule.head.name] = body;
    if (writes || !reads.empty()) {
      out.policy_rules.push_back({canonical_rule_id(rule), rule.head.name, writes, std::move(reads)});
    }
  }
  out.policy_dependent_intents = intents_of(transitive_dependent_relations(policy, dependencies));
  out.policy_relation_count = policy.size();
  out.policy_rule_count = out.policy_rules.size();
  out.policy_dependent_intent_count = out.policy_dependent_intents.size();
  out.warning_count = out.missing_lifecycle_surfaces.size();
  out.status = out.warning_count > 0 ? CheckStatus::Warning : CheckStatus::Passed;
  return out;
}

HumanReviewCoverage human_review_coverage(const ir::Program& program) {
  HumanReviewCoverage out;
  std::set<std::string> atoms;
  std::set<std::string> derived;
  for (const auto& decl : program.relations) {
    if (!is_review_relation(decl.name)) continue;
    (decl.origin == ir::RelationOrigin::Atom ? atoms : derived).insert(decl.name);
  }
  std::set<std::string> seeds = atoms;
  seeds.insert(derived.begin(), derived.end());
  std::map<std::string, std::set<std::string>> dependencies;
  for (const auto& rule : program.rules) {
    auto body = body_relations(rule);
    ReviewRuleCoverageRecord record{
        canonical_rule_id(rule), rule.head.name, is_review_relation(rule.head.name), {}, {}};
    for (const auto& r : body) {
      if (derived.contains(r)) record.reads_review_relations.push_back(r);
      if (atoms.contains(r)) record.reads_review_atom_relations.push_back(r);
    }
    dependencies[rule.head.name] = body;
    if (record.writes_review_relation || !record.reads_review_relations.empty() ||
        !record.reads_review_atom_relations.empty()) {
      seeds.insert(rule.head.name);
      out.review_rules.push_back(std::move(record));
    }
  }
  if (atoms.empty() && derived.empty() && out.review_rules.empty()) return HumanReviewCoverage{};
  out.review_dependent_intents = intents_of(transitive_dependent_relations(seeds, dependencies));
  std::set<std::string> missing;
  for (std::string_view surface :
       {"review.target_digest", "review.decision", "review.actor_id", "review.authority_scope", "review.quorum",
        "review.expires_at_ms", "review.delegated_by", "review.break_glass_reason", "review.revoked_by"}) {
    std::string s(surface);
    if (!derived.contains(s) && !atoms.contains(s)) missing.insert(std::move(s));
  }
  out.missing_review_surfaces = as_list(missing);
  out.review_relations = as_list(derived);
  out.review_atom_relations = as_list(atoms);
  out.review_relation_count = derived.size();
  out.review_atom_relation_count = atoms.size();
  out.review_rule_count = out.review_rules.size();
  out.review_dependent_intent_count = out.review_dependent_intents.size();
  out.warning_count = out.missing_review_surfaces.size();
  out.status = out.warning_count > 0 ? CheckStatus::Warning : CheckStatus::Passed;
  return out;
}

EvidenceObligationCoverage evidence_obligation_coverage(const ir::Program& program) {
  EvidenceObligationCoverage out;
  std::set<std::string> atom_relations;
  std::set<std::string> obligations;
  std::set<std::string> unknowns;
  std::set<std::string> freshness;
  for (const auto& decl : program.relations) {
    if (decl.origin == ir::RelationOrigin::Atom) atom_relations.insert(decl.name);
    classify_evidence_surface(decl.name, obligations, unknowns, freshness);
  }
  for (const auto& rule : program.rules) {
    classify_evidence_surface(rule.head.name, obligations, unknowns, freshness);
    for (const auto& r : body_relations(rule)) classify_evidence_surface(r, obligations, unknowns, freshness);
  }
  for (const auto& rule : program.rules) {
    if (ns(rule.head.name) != "intent") continue;
    ++out.intent_rule_count;
    std::set<std::string> negated;
    std::set<std::string> gates;
    for (const auto& clause : rule.body) {
      if (const auto* n = std::get_if<ir::NegatedRelation>(&clause)) negated.insert(n->atom.name);
      if (const auto* a = std::get_if<ir::RelationAtom>(&clause); a && is_positive_evidence_gate(a->name)) {
        gates.insert(a->name);
      }
      if (const auto* b = std::get_if<ir::AtomBuiltin>(&clause); b && is_positive_evidence_gate(b->predicate)) {
        gates.insert(b->predicate);
      }
    }
    NegatedIntentRuleRecord record{canonical_rule_id(rule), rule.head.name, {}, {}, as_list(gates), !gates.empty()};
    for (const auto& r : negated) {
      (atom_relations.contains(r) ? record.negated_atom_relations : record.negated_relations).push_back(r);
    }
    if (record.negated_relations.empty() && record.negated_atom_relations.empty()) continue;
    if (!record.has_positive_evidence_gate) out.default_allow_warnings.push_back(record);
    out.negated_intent_rules.push_back(std::move(record));
  }
  out.obligation_surfaces = as_list(obligations);
  out.unknown_surfaces = as_list(unknowns);
  out.freshness_surfaces = as_list(freshness);
  out.negated_intent_rule_count = out.negated_intent_rules.size();
  out.default_allow_warning_count = out.default_allow_warnings.size();
  out.obligation_surface_count = obligations.size();
  out.unknown_surface_count = unknowns.size();
  out.freshness_surface_count = freshness.size();
  out.status = out.default_allow_warning_count > 0 ? CheckStatus::Warning : CheckStatus::Passed;
  return out;
}

void write_json(json::Writer& w, const PolicyLifecycleCoverage& s) {
  w.begin_object();
  w.member("status", status_text(s.status));
  write_count(w, "policy_relation_count", s.policy_relation_count);
  write_count(w, "lifecycle_relation_count", s.lifecycle_relation_count);
  write_count(w, "policy_rule_count", s.policy_rule_count);
  write_count(w, "policy_dependent_intent_count", s.policy_dependent_intent_count);
  write_count(w, "warning_count", s.warning_count);
  core::json::write_member(w, "missing_lifecycle_surfaces", s.missing_lifecycle_surfaces);
  write_records(w, "policy_relations", s.policy_relations);
  write_records(w, "policy_rules", s.policy_rules);
  core::json::write_member(w, "policy_dependent_intents", s.policy_dependent_intents);
  w.end_object();
}

void write_json(json::Writer& w, const HumanReviewCoverage& s) {
  w.begin_object();
  w.member("status", status_text(s.status));
  write_count(w, "review_relation_count", s.review_relation_count);
  write_count(w, "review_atom_relation_count", s.review_atom_relation_count);
  write_count(w, "review_rule_count", s.review_rule_count);
  write_count(w, "review_dependent_intent_count", s.review_dependent_intent_count);
  write_count(w, "warning_count", s.warning_count);
  core::json::write_member(w, "missing_review_surfaces", s.missing_review_surfaces);
  core::json::write_member(w, "review_relations", s.review_relations);
  core::json::write_member(w, "review_atom_relations", s.review_atom_relations);
  write_records(w, "review_rules", s.review_rules);
  core::json::write_member(w, "review_dependent_intents", s.review_dependent_intents);
  w.end_object();
}

void write_json(json::Writer& w, const EvidenceObligationCoverage& s) {
  w.begin_object();
  w.member("status", status_text(s.status));
  write_count(w, "intent_rule_count", s.intent_rule_count);
  write_count(w, "negated_intent_rule_count", s.negated_intent_rule_count);
  write_count(w, "default_allow_warning_count", s.default_allow_warning_count);
  write_count(w, "obligation_surface_count", s.obligation_surface_count);
  write_count(w, "unknown_surface_count", s.unknown_surface_count);
  write_count(w, "freshness_surface_count", s.freshness_surface_count);
  core::json::write_member(w, "obligation_surfaces", s.obligation_surfaces);
  core::json::write_member(w, "unknown_surfaces", s.unknown_surfaces);
  core::json::write_member(w, "freshness_surfaces", s.freshness_surfaces);
  write_records(w, "negated_intent_rules", s.negated_intent_rules);
  write_records(w, "default_allow_warnings", s.default_allow_warnings);
  w.end_object();
}

std::expected<PolicyLifecycleCoverage, Error> policy_coverage_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct PolicyLifecycleCoverage"));
  PolicyLifecycleCoverage s;
  auto status = TESMAR_TRY(r.required("status"));
  auto parsed = TESMAR_TRY(status_from_json_value(*status));
  s.status = parsed;
  auto counted = TESMAR_TRY(counts_into(r, {{"policy_relation_count", &s.policy_relation_count},
                                            {"lifecycle_relation_count", &s.lifecycle_relation_count},
                                            {"policy_rule_count", &s.policy_rule_count},
                                            {"policy_dependent_intent_count", &s.policy_dependent_intent_count},
                                            {"warning_count", &s.warning_count}}));
  (void)counted;
  auto missing = TESMAR_TRY(names_at(r, "missing_lifecycle_surfaces"));
  s.missing_lifecycle_surfaces = std::move(missing);
  auto relations = TESMAR_TRY(records_at<PolicyRelationCoverageRecord>(
      r, "policy_relations", [](const Value& v) -> Read<PolicyRelationCoverageRecord> {
        auto rr = TESMAR_TRY(RecordReader::open(v, "struct PolicyRelationCoverageRecord"));
        auto relation = TESMAR_TRY(rr.string("relation"));
        auto kind_value = TESMAR_TRY(rr.required("kind"));
        auto kind = TESMAR_TRY(policy_kind_of(*kind_value));
        return PolicyRelationCoverageRecord{std::move(relation), kind};
      }));
  s.policy_relations = std::move(relations);
  auto rules = TESMAR_TRY(
      records_at<PolicyRuleCoverageRecord>(r, "policy_rules", [](const Value& v) -> Read<PolicyRuleCoverageRecord> {
        auto rr = TESMAR_TRY(RecordReader::open(v, "struct PolicyRuleCoverageRecord"));
        auto rule_id = TESMAR_TRY(rr.string("rule_id"));
        auto head = TESMAR_TRY(rr.string("head_relation"));
        auto writes = TESMAR_TRY(rr.boolean("writes_policy_relation"));
        auto reads = TESMAR_TRY(names_at(rr, "reads_policy_relations"));
        return PolicyRuleCoverageRecord{std::move(rule_id), std::move(head), writes, std::move(reads)};
      }));
  s.policy_rules = std::move(rules);
  auto intents = TESMAR_TRY(names_at(r, "policy_dependent_intents"));
  s.policy_dependent_intents = std::move(intents);
  return s;
}

std::expected<HumanReviewCoverage, Error> review_coverage_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct HumanReviewCoverage"));
  HumanReviewCoverage s;
  auto status = TESMAR_TRY(r.required("status"));
  auto parsed = TESMAR_TRY(status_from_json_value(*status));
  s.status = parsed;
  auto counted = TESMAR_TRY(counts_into(r, {{"review_relation_count", &s.review_relation_count},
                                            {"review_atom_relation_count", &s.review_atom_relation_count},
                                            {"review_rule_count", &s.review_rule_count},
                                            {"review_dependent_intent_count", &s.review_dependent_intent_count},
                                            {"warning_count", &s.warning_count}}));
  (void)counted;
  auto missing = TESMAR_TRY(names_at(r, "missing_review_surfaces"));
  auto relations = TESMAR_TRY(names_at(r, "review_relations"));
  auto atoms = TESMAR_TRY(names_at(r, "review_atom_relations"));
  auto rules = TESMAR_TRY(
      records_at<ReviewRuleCoverageRecord>(r, "review_rules", [](const Value& v) -> Read<ReviewRuleCoverageRecord> {
        auto rr = TESMAR_TRY(RecordReader::open(v, "struct ReviewRuleCoverageRecord"));
        auto rule_id = TESMAR_TRY(rr.string("rule_id"));
        auto head = TESMAR_TRY(rr.string("head_relation"));
        auto writes = TESMAR_TRY(rr.boolean("writes_review_relation"));
        auto reads = TESMAR_TRY(names_at(rr, "reads_review_relations"));
        auto reads_atoms = TESMAR_TRY(names_at(rr, "reads_review_atom_relations"));
        return ReviewRuleCoverageRecord{std::move(rule_id), std::move(head), writes, std::move(reads),
                                        std::move(reads_atoms)};
      }));
  auto intents = TESMAR_TRY(names_at(r, "review_dependent_intents"));
  s.missing_review_surfaces = std::move(missing);
  s.review_relations = std::move(relations);
  s.review_atom_relations = std::move(atoms);
  s.review_rules = std::move(rules);
  s.review_dependent_intents = std::move(intents);
  return s;
}

std::expected<EvidenceObligationCoverage, Error> evidence_coverage_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct EvidenceObligationCoverage"));
  EvidenceObligationCoverage s;
  auto status = TESMAR_TRY(r.required("status"));
  auto parsed = TESMAR_TRY(status_from_json_value(*status));
  s.status = parsed;
  auto counted = TESMAR_TRY(counts_into(r, {{"intent_rule_count", &s.intent_rule_count},
                                            {"negated_intent_rule_count", &s.negated_intent_rule_count},
                                            {"default_allow_warning_count", &s.default_allow_warning_count},
                                            {"obligation_surface_count", &s.obligation_surface_count},
                                            {"unknown_surface_count", &s.unknown_surface_count},
                                            {"freshness_surface_count", &s.freshness_surface_count}}));
  (void)counted;
  auto obligations = TESMAR_TRY(names_at(r, "obligation_surfaces"));
  auto unknowns = TESMAR_TRY(names_at(r, "unknown_surfaces"));
  auto freshness = TESMAR_TRY(names_at(r, "freshness_surfaces"));
  auto negated = TESMAR_TRY(records_at<NegatedIntentRuleRecord>(r, "negated_intent_rules", negated_rule_of));
  auto warnings = TESMAR_TRY(records_at<NegatedIntentRuleRecord>(r, "default_allow_warnings", negated_rule_of));
  s.obligation_surfaces = std::move(obligations);
  s.unknown_surfaces = std::move(unknowns);
  s.freshness_surfaces = std::move(freshness);
  s.negated_intent_rules = std::move(negated);
  s.default_allow_warnings = std::move(warnings);
  return s;
}

}  // namespace tesmar::cli::analysis
