#include "cli/analysis/records.hpp"

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::analysis {

namespace {

using json::Error;
using json::RecordReader;
using json::Value;

template <typename T>
using Read = std::expected<T, Error>;

void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

void write_numbers(json::Writer& w, const std::vector<std::uint64_t>& items) {
  w.begin_array();
  for (auto n : items) w.unsigned_integer(n);
  w.end_array();
}

void write_labels(json::Writer& w, const std::vector<RuleShapeLabel>& labels) {
  w.begin_array();
  for (auto l : labels) w.string(label_text(l));
  w.end_array();
}

void write_hyperedges(json::Writer& w, const std::vector<std::vector<std::string>>& edges) {
  w.begin_array();
  for (const auto& e : edges) write_strings(w, e);
  w.end_array();
}

Read<const json::Array*> as_array(const Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  return &v.as_array();
}

Read<std::vector<std::string>> strings_of(const Value& v) {
  auto items = as_array(v);
  if (!items) return std::unexpected(items.error());
  std::vector<std::string> out;
  for (const auto& item : **items) {
    auto s = json::read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Read<std::vector<std::uint64_t>> numbers_of(const Value& v) {
  auto items = as_array(v);
  if (!items) return std::unexpected(items.error());
  std::vector<std::uint64_t> out;
  for (const auto& item : **items) {
    auto n = json::read_u64(item);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

Read<std::vector<RuleShapeLabel>> labels_of(const Value& v) {
  auto items = as_array(v);
  if (!items) return std::unexpected(items.error());
  std::vector<RuleShapeLabel> out;
  for (const auto& item : **items) {
    auto l = rule_shape_label_from_json_value(item);
    if (!l) return std::unexpected(l.error());
    out.push_back(*l);
  }
  return out;
}

Read<std::vector<std::vector<std::string>>> hyperedges_of(const Value& v) {
  auto items = as_array(v);
  if (!items) return std::unexpected(items.error());
  std::vector<std::vector<std::string>> out;
  for (const auto& item : **items) {
    auto e = strings_of(item);
    if (!e) return std::unexpected(e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

template <typename T, typename F>
Read<std::vector<T>> records_of(const Value& v, F read_one) {
  auto items = as_array(v);
  if (!items) return std::unexpected(items.error());
  std::vector<T> out;
  for (const auto& item : **items) {
    auto r = read_one(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Reads a required key with `read`; an absent key is "missing field".
template <typename F>
auto required(const RecordReader& r, std::string_view key, F read) -> decltype(read(std::declval<const Value&>())) {
  auto v = r.required(key);
  if (!v) return std::unexpected(v.error());
  return read(**v);
}

// Reads an optional key with `read`; an absent key gives the empty value.
template <typename F>
auto optional(const RecordReader& r, std::string_view key, F read) -> decltype(read(std::declval<const Value&>())) {
  const Value* v = r.find(key);
  if (v == nullptr) return {};
  return read(*v);
}

}  // namespace

std::string_view label_text(MonotonicityLabel label) {
  return label == MonotonicityLabel::Monotonic ? "monotonic" : "non_monotonic";
}

std::string_view label_text(RuleShapeLabel label) {
  switch (label) {
    case RuleShapeLabel::Guarded:
      return "guarded";
    case RuleShapeLabel::FrontierGuarded:
      return "frontier_guarded";
    case RuleShapeLabel::Acyclic:
      return "acyclic";
    case RuleShapeLabel::StarJoinFriendly:
      return "star_join_friendly";
    case RuleShapeLabel::Unconstrained:
      return "unconstrained";
  }
  return "unconstrained";
}

std::string_view mutation_text(RuleMutation mutation) {
  return mutation == RuleMutation::Assert ? "assert" : "retract";
}

void write_json(json::Writer& w, const NonMonotonicityReason& reason) {
  w.begin_object();
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, MutationRuleReason>) {
          w.member("kind", "mutation_rule");
        } else if constexpr (std::is_same_v<R, NegatedRelationReason>) {
          w.member("kind", "negated_relation");
          w.member("relation", r.relation);
        } else if constexpr (std::is_same_v<R, NegatedAtomReason>) {
          w.member("kind", "negated_atom");
        } else if constexpr (std::is_same_v<R, AggregateSubqueryReason>) {
          w.member("kind", "aggregate_subquery");
          w.member("relation", r.relation);
        } else if constexpr (std::is_same_v<R, UngroundedComparisonReason>) {
          w.member("kind", "ungrounded_comparison");
          w.member("variable", r.variable);
        } else {
          w.member("kind", "ungrounded_helper_call");
          w.member("helper", r.helper);
          w.member("variable", r.variable);
        }
      },
      reason);
  w.end_object();
}

void write_json(json::Writer& w, const AggregateShapeRecord& record) {
  w.begin_object();
  w.member("source_relation", record.source_relation);
  w.key("labels");
  write_labels(w, record.labels);
  w.key("positive_body_hyperedges");
  write_hyperedges(w, record.positive_body_hyperedges);
  w.end_object();
}

void write_json(json::Writer& w, const RuleShapeRecord& record) {
  w.begin_object();
  w.member("rule_id", record.rule_id);
  w.member("head_relation", record.head_relation);
  if (record.mutation) w.member("mutation", mutation_text(*record.mutation));
  w.key("stratum");
  w.unsigned_integer(record.stratum);
  w.member("monotonicity", label_text(record.monotonicity));
  if (!record.non_monotonicity_reasons.empty()) {
    w.key("non_monotonicity_reasons");
    w.begin_array();
    for (const auto& r : record.non_monotonicity_reasons) write_json(w, r);
    w.end_array();
  }
  w.key("labels");
  write_labels(w, record.labels);
  w.key("positive_body_hyperedges");
  write_hyperedges(w, record.positive_body_hyperedges);
  if (record.guard_atom) w.member("guard_atom", *record.guard_atom);
  if (record.pivot_variable) w.member("pivot_variable", *record.pivot_variable);
  if (!record.aggregate_shapes.empty()) {
    w.key("aggregate_shapes");
    w.begin_array();
    for (const auto& a : record.aggregate_shapes) write_json(w, a);
    w.end_array();
  }
  w.end_object();
}

void write_json(json::Writer& w, const RuleShapeSummary& summary) {
  w.begin_object();
  w.key("total_rules");
  w.unsigned_integer(summary.total_rules);
  w.key("guarded_count");
  w.unsigned_integer(summary.guarded_count);
  w.key("frontier_guarded_count");
  w.unsigned_integer(summary.frontier_guarded_count);
  w.key("acyclic_count");
  w.unsigned_integer(summary.acyclic_count);
  w.key("star_join_friendly_count");
  w.unsigned_integer(summary.star_join_friendly_count);
  w.key("unconstrained_count");
  w.unsigned_integer(summary.unconstrained_count);
  w.key("unconstrained_rules");
  write_strings(w, summary.unconstrained_rules);
  w.end_object();
}

void write_json(json::Writer& w, const StratumMonotonicityRecord& record) {
  w.begin_object();
  w.key("stratum");
  w.unsigned_integer(record.stratum);
  w.key("relations");
  write_strings(w, record.relations);
  if (!record.lower_dependencies.empty()) {
    w.key("lower_dependencies");
    write_strings(w, record.lower_dependencies);
  }
  if (!record.rule_ids.empty()) {
    w.key("rule_ids");
    write_strings(w, record.rule_ids);
  }
  w.member("monotonicity", label_text(record.monotonicity));
  w.end_object();
}

void write_json(json::Writer& w, const MonotonicitySummary& summary) {
  w.begin_object();
  w.key("monotonic_rules");
  w.unsigned_integer(summary.monotonic_rules);
  w.key("non_monotonic_rules");
  w.unsigned_integer(summary.non_monotonic_rules);
  w.key("monotonic_strata");
  write_numbers(w, summary.monotonic_strata);
  w.key("non_monotonic_strata");
  write_numbers(w, summary.non_monotonic_strata);
  w.end_object();
}

void write_json(json::Writer& w, const NamespaceReductPartition& partition) {
  w.begin_object();
  w.member("partition_id", partition.partition_id);
  if (partition.namespace_label) w.member("namespace_label", *partition.namespace_label);
  w.key("namespaces");
  write_strings(w, partition.namespaces);
  w.key("relations");
  write_strings(w, partition.relations);
  if (!partition.strata.empty()) {
    w.key("strata");
    write_numbers(w, partition.strata);
  }
  w.member("monotonicity", label_text(partition.monotonicity));
  w.key("monotonic");
  w.boolean(partition.monotonic);
  if (!partition.disjoint_from.empty()) {
    w.key("disjoint_from");
    write_strings(w, partition.disjoint_from);
  }
  w.key("rule_ids");
  write_strings(w, partition.rule_ids);
  w.key("invariants");
  write_strings(w, partition.invariants);
  w.end_object();
}

std::expected<MonotonicityLabel, Error> monotonicity_label_from_json_value(const Value& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  if (*text == "monotonic") return MonotonicityLabel::Monotonic;
  if (*text == "non_monotonic") return MonotonicityLabel::NonMonotonic;
  return std::unexpected(json::unknown_variant(*text, {"monotonic", "non_monotonic"}));
}

std::expected<RuleShapeLabel, Error> rule_shape_label_from_json_value(const Value& value) {
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  constexpr RuleShapeLabel kAll[] = {RuleShapeLabel::Guarded, RuleShapeLabel::FrontierGuarded, RuleShapeLabel::Acyclic,
                                     RuleShapeLabel::StarJoinFriendly, RuleShapeLabel::Unconstrained};
  for (auto l : kAll) {
    if (*text == label_text(l)) return l;
  }
  return std::unexpected(
      json::unknown_variant(*text, {"guarded", "frontier_guarded", "acyclic", "star_join_friendly", "unconstrained"}));
}

std::expected<NonMonotonicityReason, Error> reason_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "internally tagged enum NonMonotonicityReason"));
  auto kind = TESMAR_TRY(r.string("kind"));
  if (kind == "mutation_rule") return MutationRuleReason{};
  if (kind == "negated_atom") return NegatedAtomReason{};
  if (kind == "negated_relation") {
    auto relation = TESMAR_TRY(r.string("relation"));
    return NegatedRelationReason{std::move(relation)};
  }
  if (kind == "aggregate_subquery") {
    auto relation = TESMAR_TRY(r.string("relation"));
    return AggregateSubqueryReason{std::move(relation)};
  }
  if (kind == "ungrounded_comparison") {
    auto variable = TESMAR_TRY(r.string("variable"));
    return UngroundedComparisonReason{std::move(variable)};
  }
  if (kind == "ungrounded_helper_call") {
    auto helper = TESMAR_TRY(r.string("helper"));
    auto variable = TESMAR_TRY(r.string("variable"));
    return UngroundedHelperCallReason{std::move(helper), std::move(variable)};
  }
  return std::unexpected(
      json::unknown_variant(kind, {"mutation_rule", "negated_relation", "negated_atom", "aggregate_subquery",
                                   "ungrounded_comparison", "ungrounded_helper_call"}));
}

std::expected<AggregateShapeRecord, Error> aggregate_shape_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct AggregateShapeRecord"));
  AggregateShapeRecord out;
  auto source = TESMAR_TRY(r.string("source_relation"));
  out.source_relation = std::move(source);
  auto labels = TESMAR_TRY(required(r, "labels", labels_of));
  out.labels = std::move(labels);
  auto edges = TESMAR_TRY(required(r, "positive_body_hyperedges", hyperedges_of));
  out.positive_body_hyperedges = std::move(edges);
  return out;
}

std::expected<RuleShapeRecord, Error> rule_shape_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct RuleShapeRecord"));
  RuleShapeRecord out;
  auto rule_id = TESMAR_TRY(r.string("rule_id"));
  out.rule_id = std::move(rule_id);
  auto head = TESMAR_TRY(r.string("head_relation"));
  out.head_relation = std::move(head);
  auto mutation = TESMAR_TRY(r.optional_string("mutation"));
  if (mutation) {
    if (*mutation == "assert") {
      out.mutation = RuleMutation::Assert;
    } else if (*mutation == "retract") {
      out.mutation = RuleMutation::Retract;
    } else {
      return std::unexpected(json::unknown_variant(*mutation, {"assert", "retract"}));
    }
  }
  auto stratum = TESMAR_TRY(r.u64("stratum"));
  out.stratum = stratum;
  auto mono = TESMAR_TRY(required(r, "monotonicity", monotonicity_label_from_json_value));
  out.monotonicity = mono;
  auto reasons = TESMAR_TRY(optional(r, "non_monotonicity_reasons", [](const Value& v) {
    return records_of<NonMonotonicityReason>(v, reason_from_json_value);
  }));
  out.non_monotonicity_reasons = std::move(reasons);
  auto labels = TESMAR_TRY(required(r, "labels", labels_of));
  out.labels = std::move(labels);
  auto edges = TESMAR_TRY(required(r, "positive_body_hyperedges", hyperedges_of));
  out.positive_body_hyperedges = std::move(edges);
  auto guard = TESMAR_TRY(r.optional_string("guard_atom"));
  out.guard_atom = std::move(guard);
  auto pivot = TESMAR_TRY(r.optional_string("pivot_variable"));
  out.pivot_variable = std::move(pivot);
  auto aggregates = TESMAR_TRY(optional(r, "aggregate_shapes", [](const Value& v) {
    return records_of<AggregateShapeRecord>(v, aggregate_shape_from_json_value);
  }));
  out.aggregate_shapes = std::move(aggregates);
  return out;
}

std::expected<RuleShapeSummary, Error> rule_shape_summary_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct RuleShapeSummary"));
  RuleShapeSummary out;
  auto total = TESMAR_TRY(r.u64("total_rules"));
  auto guarded = TESMAR_TRY(r.u64("guarded_count"));
  auto frontier = TESMAR_TRY(r.u64("frontier_guarded_count"));
  auto acyclic = TESMAR_TRY(r.u64("acyclic_count"));
  auto star = TESMAR_TRY(r.u64("star_join_friendly_count"));
  auto unconstrained = TESMAR_TRY(r.u64("unconstrained_count"));
  auto rules = TESMAR_TRY(required(r, "unconstrained_rules", strings_of));
  out.total_rules = total;
  out.guarded_count = guarded;
  out.frontier_guarded_count = frontier;
  out.acyclic_count = acyclic;
  out.star_join_friendly_count = star;
  out.unconstrained_count = unconstrained;
  out.unconstrained_rules = std::move(rules);
  return out;
}

std::expected<StratumMonotonicityRecord, Error> stratum_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct StratumMonotonicityRecord"));
  StratumMonotonicityRecord out;
  auto stratum = TESMAR_TRY(r.u64("stratum"));
  out.stratum = stratum;
  auto relations = TESMAR_TRY(required(r, "relations", strings_of));
  out.relations = std::move(relations);
  auto lower = TESMAR_TRY(optional(r, "lower_dependencies", strings_of));
  out.lower_dependencies = std::move(lower);
  auto rule_ids = TESMAR_TRY(optional(r, "rule_ids", strings_of));
  out.rule_ids = std::move(rule_ids);
  auto mono = TESMAR_TRY(required(r, "monotonicity", monotonicity_label_from_json_value));
  out.monotonicity = mono;
  return out;
}

std::expected<MonotonicitySummary, Error> monotonicity_summary_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct MonotonicitySummary"));
  MonotonicitySummary out;
  auto mono = TESMAR_TRY(r.u64("monotonic_rules"));
  auto non_mono = TESMAR_TRY(r.u64("non_monotonic_rules"));
  auto mono_strata = TESMAR_TRY(required(r, "monotonic_strata", numbers_of));
  auto non_mono_strata = TESMAR_TRY(required(r, "non_monotonic_strata", numbers_of));
  out.monotonic_rules = mono;
  out.non_monotonic_rules = non_mono;
  out.monotonic_strata = std::move(mono_strata);
  out.non_monotonic_strata = std::move(non_mono_strata);
  return out;
}

std::expected<NamespaceReductPartition, Error> partition_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct NamespaceReductPartition"));
  NamespaceReductPartition out;
  auto id = TESMAR_TRY(r.string("partition_id"));
  out.partition_id = std::move(id);
  auto label = TESMAR_TRY(r.optional_string("namespace_label"));
  out.namespace_label = std::move(label);
  auto namespaces = TESMAR_TRY(required(r, "namespaces", strings_of));
  out.namespaces = std::move(namespaces);
  auto relations = TESMAR_TRY(required(r, "relations", strings_of));
  out.relations = std::move(relations);
  auto strata = TESMAR_TRY(optional(r, "strata", numbers_of));
  out.strata = std::move(strata);
  auto mono = TESMAR_TRY(required(r, "monotonicity", monotonicity_label_from_json_value));
  out.monotonicity = mono;
  if (r.find("monotonic") != nullptr) {
    auto flag = TESMAR_TRY(r.boolean("monotonic"));
    out.monotonic = flag;
  }
  auto disjoint = TESMAR_TRY(optional(r, "disjoint_from", strings_of));
  out.disjoint_from = std::move(disjoint);
  auto rule_ids = TESMAR_TRY(required(r, "rule_ids", strings_of));
  out.rule_ids = std::move(rule_ids);
  auto invariants = TESMAR_TRY(required(r, "invariants", strings_of));
  out.invariants = std::move(invariants);
  return out;
}

namespace {
template <typename R, typename F>
std::expected<R, Error> parse_with(std::string_view text, F read) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error());
  return read(*tree);
}
}  // namespace

template <>
std::expected<NonMonotonicityReason, Error> from_json(std::string_view text) {
  return parse_with<NonMonotonicityReason>(text, reason_from_json_value);
}
template <>
std::expected<AggregateShapeRecord, Error> from_json(std::string_view text) {
  return parse_with<AggregateShapeRecord>(text, aggregate_shape_from_json_value);
}
template <>
std::expected<RuleShapeRecord, Error> from_json(std::string_view text) {
  return parse_with<RuleShapeRecord>(text, rule_shape_from_json_value);
}
template <>
std::expected<RuleShapeSummary, Error> from_json(std::string_view text) {
  return parse_with<RuleShapeSummary>(text, rule_shape_summary_from_json_value);
}
template <>
std::expected<StratumMonotonicityRecord, Error> from_json(std::string_view text) {
  return parse_with<StratumMonotonicityRecord>(text, stratum_from_json_value);
}
template <>
std::expected<MonotonicitySummary, Error> from_json(std::string_view text) {
  return parse_with<MonotonicitySummary>(text, monotonicity_summary_from_json_value);
}
template <>
std::expected<NamespaceReductPartition, Error> from_json(std::string_view text) {
  return parse_with<NamespaceReductPartition>(text, partition_from_json_value);
}

}  // namespace tesmar::cli::analysis
