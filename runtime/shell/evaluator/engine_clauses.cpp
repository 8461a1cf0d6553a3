// The clauses that compute values: helper calls (each distinct call made once) and aggregates
// (each source and binding walked once, in tuple-key order).
#include <algorithm>
#include <optional>

#include "shell/evaluator/binding.hpp"
#include "shell/evaluator/engine_internal.hpp"

namespace tesmar::shell::evaluator::engine {

Outcome Engine::operand(const Operand& o, const std::vector<ValueId>& slots, ValueId& out) {
  if (!o.helper) {
    if (o.term.kind == Term::Kind::Variable) {
      out = slots[o.term.id];
    } else if (o.term.kind == Term::Kind::Literal) {
      out = literal(o.term.id);
    } else {
      out = kNone;
    }
    return out == kNone ? Outcome::HandOver : Outcome::Done;
  }
  std::uint32_t result = 0;
  if (call_helper(o.call, slots, result) == Outcome::HandOver) return Outcome::HandOver;
  out = helper_results_[result].output;
  return Outcome::Done;
}

Outcome Engine::call_helper(const HelperPlan& call, const std::vector<ValueId>& slots, std::uint32_t& result) {
  std::string key = call.name;
  key.push_back('\0');
  std::vector<ValueId> arguments;
  arguments.reserve(call.arguments.size());
  for (const auto& t : call.arguments) {
    ValueId v = kNone;
    if (t.kind == Term::Kind::Variable) v = slots[t.id];
    if (t.kind == Term::Kind::Literal) v = literal(t.id);
    if (v == kNone) return Outcome::HandOver;
    arguments.push_back(v);
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  if (auto it = helper_memo_.find(key); it != helper_memo_.end()) {
    result = it->second;
    return Outcome::Done;
  }
  std::vector<CanonicalValue> values;
  values.reserve(arguments.size());
  for (ValueId v : arguments) values.push_back(values_.value(v));
  auto called = helpers_.call(call.name, values);
  if (!called) return Outcome::HandOver;
  HelperResult r;
  r.source_digest = std::move(called->source_digest);
  r.output = values_.intern(called->output);
  if (values_.exotic()) return Outcome::HandOver;
  r.arguments = std::move(arguments);
  auto name = std::find(helper_names_.begin(), helper_names_.end(), call.name);
  if (name == helper_names_.end()) name = helper_names_.insert(helper_names_.end(), call.name);
  r.name = static_cast<std::uint32_t>(name - helper_names_.begin());
  result = static_cast<std::uint32_t>(helper_results_.size());
  helper_results_.push_back(std::move(r));
  helper_memo_.emplace(std::move(key), result);
  return Outcome::Done;
}

namespace {

// The aggregate's value, as the reference computes it (saturating sums, the first of equal
// extremes); nullopt when the reference fails.
std::optional<CanonicalValue> aggregate_value(OntologyAggregateOp op, std::uint64_t count,
                                              const std::vector<const CanonicalValue*>& values) {
  using VK = CanonicalValue::Kind;
  switch (op) {
    case OntologyAggregateOp::Count:
      return CanonicalValue(static_cast<long long>(count > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : count));
    case OntologyAggregateOp::Sum: {
      std::int64_t int_sum = 0;
      double float_sum = 0.0;
      bool any_float = false;
      for (const auto* v : values) {
        if (v->kind() == VK::Integer) {
          std::int64_t next = 0;
          if (__builtin_add_overflow(int_sum, v->as_integer(), &next))
            next = v->as_integer() > 0 ? INT64_MAX : INT64_MIN;
          int_sum = next;
          float_sum += static_cast<double>(v->as_integer());
        } else if (v->kind() == VK::Float) {
          any_float = true;
          float_sum += v->as_float();
        } else {
          return std::nullopt;
        }
      }
      return any_float ? CanonicalValue(float_sum) : CanonicalValue(static_cast<long long>(int_sum));
    }
    case OntologyAggregateOp::Min:
    case OntologyAggregateOp::Max: {
      if (values.empty()) return std::nullopt;
      const CanonicalValue* current = values.front();
      const auto want = op == OntologyAggregateOp::Min ? std::strong_ordering::less : std::strong_ordering::greater;
      for (std::size_t i = 1; i < values.size(); ++i) {
        auto ordering = compare_ordering(*values[i], *current);
        if (!ordering) return std::nullopt;
        if (*ordering == want) current = values[i];
      }
      return *current;
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome Engine::aggregate(const Clause& clause, const std::vector<ValueId>& slots,
                          const std::vector<bool>& bound_before, const std::vector<std::uint32_t>*& groups) {
  const AggregatePlan& a = clause.aggregate;
  // The memo key: the clause, then the values of the source variables bound before it.
  std::string key(reinterpret_cast<const char*>(&clause.memo), sizeof clause.memo);
  std::vector<std::uint32_t> columns;
  for (std::uint32_t i = 0; i < a.terms.size(); ++i) {
    const Term& t = a.terms[i];
    key.push_back(t.kind == Term::Kind::Variable && bound_before[t.id] ? 'b' : 'u');
    if (t.kind == Term::Kind::Variable && bound_before[t.id]) {
      key.append(reinterpret_cast<const char*>(&slots[t.id]), sizeof(ValueId));
      columns.push_back(i);
    } else if (t.kind == Term::Kind::Literal && literal(t.id) != kNone) {
      columns.push_back(i);
    }
  }
  if (auto it = aggregate_memo_.find(key); it != aggregate_memo_.end()) {
    groups = &group_lists_[it->second];
    return Outcome::Done;
  }
  // The source's tuples in tuple-key order, narrowed to those matching the bound cells.
  const RelationStore& r = relations_[a.relation];
  std::vector<std::uint32_t> walk;
  if (!columns.empty() && r.rows.size() > 0) {
    std::vector<ValueId> probe(a.terms.size(), kNone);
    for (auto c : columns) {
      const Term& t = a.terms[c];
      probe[c] = t.kind == Term::Kind::Variable ? slots[t.id] : literal(t.id);
    }
    Index& idx = index(a.relation, columns);
    for (std::uint32_t row = idx.heads.find(key_hash(columns, probe)); row != kNone; row = idx.next[row])
      walk.push_back(row);
    if (walk.size() > 1) {
      sorted_rows(a.relation);
      std::sort(walk.begin(), walk.end(), [&](auto x, auto y) { return r.rank[x] < r.rank[y]; });
    }
  } else {
    walk = sorted_rows(a.relation);
  }
  // Group by the group variables' values, each group in walk order.
  std::vector<std::uint32_t> list;
  std::unordered_map<std::string, std::uint32_t> by_group;
  std::vector<ValueId> local(slots.size(), kNone);
  for (auto row : walk) {
    const TupleId tuple = r.rows[row];
    const auto cells = tuples_.cells(tuple);
    if (cells.size() != a.terms.size()) continue;
    std::fill(local.begin(), local.end(), kNone);
    bool match = true;
    for (std::size_t i = 0; i < cells.size() && match; ++i) {
      const Term& t = a.terms[i];
      if (t.kind == Term::Kind::Wildcard) continue;
      if (t.kind == Term::Kind::Literal) {
        match = literal(t.id) != kNone && literal(t.id) == cells[i];
      } else if (bound_before[t.id]) {
        match = slots[t.id] == cells[i];
      } else if (local[t.id] != kNone) {
        match = local[t.id] == cells[i];
      } else {
        local[t.id] = cells[i];
      }
    }
    if (!match) continue;
    std::string group_key;
    std::vector<ValueId> group_values;
    for (auto s : a.group_slots) {
      const ValueId v = bound_before[s] ? slots[s] : local[s];
      group_values.push_back(v);
      group_key.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    auto [it, fresh] = by_group.emplace(group_key, 0);
    if (fresh) {
      it->second = static_cast<std::uint32_t>(groups_.size());
      AggregateGroup g;
      g.clause_memo = clause.memo;
      g.plan = &a;
      g.group_values = std::move(group_values);
      groups_.push_back(std::move(g));
      list.push_back(it->second);
    }
    AggregateGroup& g = groups_[it->second];
    g.tuples.push_back(tuple);
    if (a.value_slot != kNone) {
      const ValueId v = bound_before[a.value_slot] ? slots[a.value_slot] : local[a.value_slot];
      if (a.missing_value_variable || v == kNone) return Outcome::HandOver;
      g.values.push_back(v);
    }
  }
  if (list.empty() && a.op == OntologyAggregateOp::Count &&
      std::all_of(a.group_slots.begin(), a.group_slots.end(), [&](auto s) { return bound_before[s]; })) {
    AggregateGroup g;
    g.clause_memo = clause.memo;
    g.plan = &a;
    for (auto s : a.group_slots) g.group_values.push_back(slots[s]);
    g.value = values_.intern_integer(0);
    list.push_back(static_cast<std::uint32_t>(groups_.size()));
    groups_.push_back(std::move(g));
  } else {
    std::vector<const CanonicalValue*> vs;
    for (auto id : list) {
      AggregateGroup& g = groups_[id];
      vs.clear();
      for (ValueId v : g.values) vs.push_back(&values_.value(v));
      auto value = aggregate_value(a.op, g.tuples.size(), vs);
      if (!value) return Outcome::HandOver;
      g.value = values_.intern(*value);
    }
    if (values_.exotic()) return Outcome::HandOver;
  }
  const auto id = static_cast<std::uint32_t>(group_lists_.size());
  group_lists_.push_back(std::move(list));
  aggregate_memo_.emplace(std::move(key), id);
  groups = &group_lists_[id];
  return Outcome::Done;
}

}  // namespace tesmar::shell::evaluator::engine
