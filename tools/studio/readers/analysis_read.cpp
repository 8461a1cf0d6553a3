#include "studio/readers/analysis_read.hpp"

#include <array>

namespace tesmar::studio::readers {
namespace {

namespace an = cli::analysis;
namespace rs = cli::rule_shape;
namespace json = core::json;
using json_read::ArrayRules;
using json_read::boolean;
using json_read::list_of;
using json_read::RecordRead;
using json_read::text;
using json_read::texts;
using json_read::u64;
using json_read::unit_variant;
using json_read::VariantName;

constexpr std::array<VariantName<an::MonotonicityLabel>, 2> kMonotonicity{{
    {"monotonic", an::MonotonicityLabel::Monotonic},
    {"non_monotonic", an::MonotonicityLabel::NonMonotonic},
}};
constexpr std::array<VariantName<an::RuleShapeLabel>, 5> kRuleShapeLabels{{
    {"guarded", an::RuleShapeLabel::Guarded},
    {"frontier_guarded", an::RuleShapeLabel::FrontierGuarded},
    {"acyclic", an::RuleShapeLabel::Acyclic},
    {"star_join_friendly", an::RuleShapeLabel::StarJoinFriendly},
    {"unconstrained", an::RuleShapeLabel::Unconstrained},
}};
constexpr std::array<VariantName<rs::RuleShape>, 5> kRuleShapes{{
    {"star_query", rs::RuleShape::StarQuery},
    {"guarded", rs::RuleShape::Guarded},
    {"frontier_guarded", rs::RuleShape::FrontierGuarded},
    {"acyclic_conjunctive", rs::RuleShape::AcyclicConjunctive},
    {"unconstrained", rs::RuleShape::Unconstrained},
}};
constexpr std::array<VariantName<an::RuleMutation>, 2> kMutations{{
    {"assert", an::RuleMutation::Assert},
    {"retract", an::RuleMutation::Retract},
}};

enum class ReasonTag {
  MutationRule,
  NegatedRelation,
  NegatedAtom,
  AggregateSubquery,
  UngroundedComparison,
  UngroundedHelperCall
};
constexpr std::array<VariantName<ReasonTag>, 6> kReasonTags{{
    {"mutation_rule", ReasonTag::MutationRule},
    {"negated_relation", ReasonTag::NegatedRelation},
    {"negated_atom", ReasonTag::NegatedAtom},
    {"aggregate_subquery", ReasonTag::AggregateSubquery},
    {"ungrounded_comparison", ReasonTag::UngroundedComparison},
    {"ungrounded_helper_call", ReasonTag::UngroundedHelperCall},
}};

// A variant's fields are buffered content: an over-long array names the field count.
constexpr ArrayRules kVariantRules{.every_position = true, .count_in_sequence = true};

// A reason variant holding one text field.
template <class Reason>
Read<an::NonMonotonicityReason> one_text_variant(const Value& rest, std::string_view name, std::string_view key) {
  RecordRead r(rest, name, 1, kVariantRules);
  std::string value;
  r.required(key, value, text);
  auto done = r.finish(std::move(value));
  if (!done) return std::unexpected(std::move(done.error()));
  return an::NonMonotonicityReason(Reason{std::move(*done)});
}

Read<std::vector<std::vector<std::string>>> hyperedges(const Value& v) { return list_of(texts)(v); }

Read<an::AggregateShapeRecord> aggregate_shape(const Value& v) { return an::aggregate_shape_from_json_value(v); }

}  // namespace

Read<an::MonotonicityLabel> monotonicity_label_from_json(const Value& v) { return unit_variant(v, kMonotonicity); }
Read<an::RuleShapeLabel> rule_shape_label_from_json(const Value& v) { return unit_variant(v, kRuleShapeLabels); }
Read<rs::RuleShape> rule_shape_from_json(const Value& v) { return unit_variant(v, kRuleShapes); }

Read<an::NonMonotonicityReason> non_monotonicity_reason_from_json(const Value& v) {
  auto tagged = json_read::internally_tagged(v, "kind", "internally tagged enum NonMonotonicityReason", kReasonTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const Value& rest = tagged->rest;
  switch (tagged->tag) {
    case ReasonTag::MutationRule:
      return an::MutationRuleReason{};
    case ReasonTag::NegatedAtom:
      return an::NegatedAtomReason{};
    case ReasonTag::NegatedRelation:
      return one_text_variant<an::NegatedRelationReason>(rest, "struct variant NonMonotonicityReason::NegatedRelation",
                                                         "relation");
    case ReasonTag::AggregateSubquery:
      return one_text_variant<an::AggregateSubqueryReason>(
          rest, "struct variant NonMonotonicityReason::AggregateSubquery", "relation");
    case ReasonTag::UngroundedComparison:
      return one_text_variant<an::UngroundedComparisonReason>(
          rest, "struct variant NonMonotonicityReason::UngroundedComparison", "variable");
    case ReasonTag::UngroundedHelperCall: {
      RecordRead r(rest, "struct variant NonMonotonicityReason::UngroundedHelperCall", 2, kVariantRules);
      an::UngroundedHelperCallReason x;
      r.required("helper", x.helper, text);
      r.required("variable", x.variable, text);
      auto done = r.finish(std::move(x));
      if (!done) return std::unexpected(std::move(done.error()));
      return an::NonMonotonicityReason(std::move(*done));
    }
  }
  return std::unexpected(json::Error{"unreachable reason kind"});
}

Read<an::RuleShapeRecord> rule_shape_record_from_json(const Value& v, SnapshotSource source) {
  RecordRead r(v, "struct RuleShapeRecord", 11, array_rules(source));
  an::RuleShapeRecord x;
  r.required("rule_id", x.rule_id, text);
  r.required("head_relation", x.head_relation, text);
  r.optional("mutation", x.mutation, [](const Value& m) { return unit_variant(m, kMutations); });
  r.required("stratum", x.stratum, u64);
  r.required("monotonicity", x.monotonicity, monotonicity_label_from_json);
  r.defaulted("non_monotonicity_reasons", x.non_monotonicity_reasons, list_of(non_monotonicity_reason_from_json));
  r.required("labels", x.labels, list_of(rule_shape_label_from_json));
  r.required("positive_body_hyperedges", x.positive_body_hyperedges, hyperedges);
  r.optional("guard_atom", x.guard_atom, text);
  r.optional("pivot_variable", x.pivot_variable, text);
  r.defaulted("aggregate_shapes", x.aggregate_shapes, list_of(aggregate_shape));
  return r.finish(std::move(x));
}

Read<an::RuleShapeSummary> rule_shape_summary_from_json(const Value& v, SnapshotSource source) {
  RecordRead r(v, "struct RuleShapeSummary", 7, array_rules(source));
  an::RuleShapeSummary x;
  r.required("total_rules", x.total_rules, u64);
  r.required("guarded_count", x.guarded_count, u64);
  r.required("frontier_guarded_count", x.frontier_guarded_count, u64);
  r.required("acyclic_count", x.acyclic_count, u64);
  r.required("star_join_friendly_count", x.star_join_friendly_count, u64);
  r.required("unconstrained_count", x.unconstrained_count, u64);
  r.required("unconstrained_rules", x.unconstrained_rules, texts);
  return r.finish(std::move(x));
}

Read<an::NamespaceReductPartition> namespace_reduct_partition_from_json(const Value& v, SnapshotSource source) {
  RecordRead r(v, "struct NamespaceReductPartition", 10, array_rules(source));
  an::NamespaceReductPartition x;
  r.required("partition_id", x.partition_id, text);
  r.optional("namespace_label", x.namespace_label, text);
  r.required("namespaces", x.namespaces, texts);
  r.required("relations", x.relations, texts);
  r.defaulted("strata", x.strata, list_of(u64));
  r.required("monotonicity", x.monotonicity, monotonicity_label_from_json);
  r.defaulted("monotonic", x.monotonic, boolean);
  r.defaulted("disjoint_from", x.disjoint_from, texts);
  r.required("rule_ids", x.rule_ids, texts);
  r.required("invariants", x.invariants, texts);
  return r.finish(std::move(x));
}

Read<rs::ShapeSummary> shape_summary_from_json(const Value& v, SnapshotSource source) {
  RecordRead r(v, "struct ShapeSummary", 6, array_rules(source));
  rs::ShapeSummary x;
  r.required("total_rules", x.total_rules, u64);
  r.required("star_query_count", x.star_query_count, u64);
  r.required("guarded_count", x.guarded_count, u64);
  r.required("frontier_guarded_count", x.frontier_guarded_count, u64);
  r.required("acyclic_conjunctive_count", x.acyclic_conjunctive_count, u64);
  r.required("unconstrained_count", x.unconstrained_count, u64);
  return r.finish(std::move(x));
}

}  // namespace tesmar::studio::readers
