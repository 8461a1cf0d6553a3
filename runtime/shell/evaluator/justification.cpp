#include "shell/evaluator/justification.hpp"

#include <algorithm>

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/evaluator/ids.hpp"

namespace tesmar::shell::evaluator {

void write_json(core::json::Writer& w, const ProvenanceRuleJustification& j) {
  w.begin_object();
  w.member("justification_id", j.justification_id);
  w.member("rule_id", j.rule_id);
  w.key("stratum");
  w.unsigned_integer(j.stratum);
  w.key("bindings");
  write_json(w, j.bindings);
  w.member("head_relation", j.head_relation);
  w.key("head_tuple");
  j.head_tuple.write_json(w);
  w.key("clause_witnesses");
  w.begin_array();
  for (const auto& witness : j.clause_witnesses) write_json(w, witness);
  w.end_array();
  w.end_object();
}

std::string to_json(const ProvenanceRuleJustification& justification, core::json::Layout layout) {
  core::json::Writer w(layout);
  write_json(w, justification);
  return w.take_text();
}

std::expected<ProvenanceRuleJustification, core::json::Error> justification_from_json_value(
    const core::json::Value& value) {
  auto r = TESMAR_TRY(core::json::RecordReader::open(value, "struct ProvenanceRuleJustification"));
  auto id = TESMAR_TRY(r.string("justification_id"));
  auto rule_id = TESMAR_TRY(r.string("rule_id"));
  auto stratum = TESMAR_TRY(r.u64("stratum"));
  auto bindings_value = TESMAR_TRY(r.required("bindings"));
  auto bindings = TESMAR_TRY(bindings_from_json_value(*bindings_value));
  auto head_relation = TESMAR_TRY(r.string("head_relation"));
  auto head_value = TESMAR_TRY(r.required("head_tuple"));
  auto witnesses_value = TESMAR_TRY(r.array("clause_witnesses"));
  std::vector<ProvenanceClauseWitness> witnesses;
  for (const auto& item : *witnesses_value) {
    auto witness = TESMAR_TRY(witness_from_json_value(item));
    witnesses.push_back(std::move(witness));
  }
  return ProvenanceRuleJustification{
      std::move(id),       std::move(rule_id),       stratum,
      std::move(bindings), std::move(head_relation), CanonicalValue::from_json_value(*head_value),
      std::move(witnesses)};
}

std::string clause_witness_sort_key(const ProvenanceClauseWitness& witness) {
  std::string key = std::to_string(witness.clause_ordinal);
  if (key.size() < 4) key.insert(0, 4 - key.size(), '0');
  key += ':';
  key += to_json(witness);
  return key;
}

void sort_clause_witnesses(std::vector<ProvenanceClauseWitness>& witnesses) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(witnesses.size());
  for (std::size_t i = 0; i < witnesses.size(); ++i) keys.emplace_back(clause_witness_sort_key(witnesses[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProvenanceClauseWitness> sorted;
  sorted.reserve(witnesses.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(witnesses[index]));
  witnesses = std::move(sorted);
}

Eval<ProvenanceRuleJustification> build_rule_justification(const CompiledRule& rule,
                                                           const std::vector<CanonicalValue>& head,
                                                           const EvalRow& row) {
  ProvenanceRuleJustification j;
  j.rule_id = rule.rule_id;
  j.stratum = rule.stratum;
  j.bindings = row.bindings;
  j.head_relation = rule.head.name;
  j.head_tuple = CanonicalValue(CanonicalValue::Array(head.begin(), head.end()));
  j.clause_witnesses = row.clause_witnesses;
  sort_clause_witnesses(j.clause_witnesses);
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  w.string(j.rule_id);
  w.unsigned_integer(j.stratum);
  w.string(j.head_relation);
  j.head_tuple.write_json(w);
  write_json(w, j.bindings);
  w.begin_array();
  for (const auto& witness : j.clause_witnesses) write_json(w, witness);
  w.end_array();
  w.end_array();
  j.justification_id = hash_bytes(tag::kJustification, w.take_text());
  return j;
}

}  // namespace tesmar::shell::evaluator
