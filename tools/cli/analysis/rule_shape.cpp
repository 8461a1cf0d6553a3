#include "cli/analysis/rule_shape.hpp"

#include <algorithm>

#include "cli/lang/ir_json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::rule_shape {

namespace ir = lang::ir;

std::string_view shape_text(RuleShape shape) {
  switch (shape) {
    case RuleShape::StarQuery:
      return "star_query";
    case RuleShape::Guarded:
      return "guarded";
    case RuleShape::FrontierGuarded:
      return "frontier_guarded";
    case RuleShape::AcyclicConjunctive:
      return "acyclic_conjunctive";
    case RuleShape::Unconstrained:
      return "unconstrained";
  }
  return "unconstrained";
}

JoinAtom join_atom_from_terms(const std::vector<ir::Term>& terms) {
  JoinAtom atom;
  for (const auto& term : terms) {
    if (term.kind != ir::TermKind::Variable) continue;
    if (atom.set.insert(term.name).second) atom.variables.push_back(term.name);
  }
  return atom;
}

bool has_cycle(std::size_t node, std::optional<std::size_t> parent,
               const std::vector<std::vector<std::size_t>>& adjacency, std::set<std::size_t>& visited) {
  struct Frame {
    std::size_t node;
    std::optional<std::size_t> parent;
    std::size_t next;
  };
  visited.insert(node);
  std::vector<Frame> stack{{node, parent, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= adjacency[top.node].size()) {
      stack.pop_back();
      continue;
    }
    std::size_t w = adjacency[top.node][top.next++];
    if (top.parent && *top.parent == w) continue;
    if (visited.contains(w)) return true;
    visited.insert(w);
    stack.push_back({w, top.node, 0});
  }
  return false;
}

namespace {

bool contains_all(const std::set<std::string>& set, const std::set<std::string>& wanted) {
  return std::includes(set.begin(), set.end(), wanted.begin(), wanted.end());
}

RuleShape shape_of(const std::vector<JoinAtom>& atoms, std::optional<std::string>& guard_variable) {
  const std::size_t n = atoms.size();
  if (n == 0) return RuleShape::StarQuery;
  if (n == 1) {
    if (!atoms[0].variables.empty()) guard_variable = atoms[0].variables.front();
    return RuleShape::StarQuery;
  }
  std::set<std::string> common = atoms[0].set;
  for (std::size_t i = 1; i < n; ++i) {
    std::erase_if(common, [&](const std::string& v) { return !atoms[i].set.contains(v); });
  }
  if (!common.empty()) {
    for (const auto& atom : atoms) {
      for (const auto& v : atom.variables) {
        if (common.contains(v)) {
          guard_variable = v;
          return RuleShape::StarQuery;
        }
      }
    }
  }
  std::set<std::string> all;
  std::map<std::string, std::size_t> counts;
  for (const auto& atom : atoms) {
    all.insert(atom.set.begin(), atom.set.end());
    for (const auto& v : atom.set) ++counts[v];
  }
  if (std::any_of(atoms.begin(), atoms.end(), [&](const JoinAtom& a) { return contains_all(a.set, all); })) {
    return RuleShape::Guarded;
  }
  std::set<std::string> shared;
  for (const auto& [v, c] : counts) {
    if (c > 1) shared.insert(v);
  }
  if (!shared.empty() &&
      std::any_of(atoms.begin(), atoms.end(), [&](const JoinAtom& a) { return contains_all(a.set, shared); })) {
    return RuleShape::FrontierGuarded;
  }
  std::vector<std::vector<std::size_t>> adjacency(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      bool meet = std::any_of(atoms[i].set.begin(), atoms[i].set.end(),
                              [&](const std::string& v) { return atoms[j].set.contains(v); });
      if (!meet) continue;
      adjacency[i].push_back(j);
      adjacency[j].push_back(i);
    }
  }
  std::set<std::size_t> visited;
  for (std::size_t v = 0; v < n; ++v) {
    if (visited.contains(v)) continue;
    if (has_cycle(v, std::nullopt, adjacency, visited)) return RuleShape::Unconstrained;
  }
  return RuleShape::AcyclicConjunctive;
}

}  // namespace

RuleShapeClassification classify_rule(const ir::Rule& rule, std::uint64_t index) {
  std::vector<JoinAtom> atoms;
  for (const auto& clause : rule.body) {
    if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
      atoms.push_back(join_atom_from_terms(atom->terms));
    } else if (const auto* builtin = std::get_if<ir::AtomBuiltin>(&clause)) {
      atoms.push_back(join_atom_from_terms({builtin->observation, builtin->value}));
    }
  }
  RuleShapeClassification out;
  out.rule_index = index;
  out.head_relation = rule.head.name;
  out.shape = shape_of(atoms, out.guard_variable);
  out.span = rule.span;
  return out;
}

ProgramShapeReport classify_program(const ir::Program& program) {
  ProgramShapeReport report;
  for (std::size_t i = 0; i < program.rules.size(); ++i) {
    report.classifications.push_back(classify_rule(program.rules[i], i));
  }
  auto& s = report.summary;
  s.total_rules = program.rules.size();
  for (const auto& c : report.classifications) {
    switch (c.shape) {
      case RuleShape::StarQuery:
        ++s.star_query_count;
        break;
      case RuleShape::Guarded:
        ++s.guarded_count;
        break;
      case RuleShape::FrontierGuarded:
        ++s.frontier_guarded_count;
        break;
      case RuleShape::AcyclicConjunctive:
        ++s.acyclic_conjunctive_count;
        break;
      case RuleShape::Unconstrained:
        ++s.unconstrained_count;
        break;
    }
  }
  return report;
}

std::vector<RuleShape> rule_shapes(const ProgramShapeReport& report) {
  std::vector<RuleShape> out;
  for (const auto& c : report.classifications) out.push_back(c.shape);
  return out;
}

void write_json(json::Writer& w, const RuleShapeClassification& record) {
  w.begin_object();
  w.key("rule_index");
  w.unsigned_integer(record.rule_index);
  w.member("head_relation", record.head_relation);
  w.member("shape", shape_text(record.shape));
  w.key("guard_variable");
  if (record.guard_variable) {
    w.string(*record.guard_variable);
  } else {
    w.null();
  }
  w.key("span");
  lang::diagnostics::write_json(w, record.span);
  w.end_object();
}

void write_json(json::Writer& w, const ShapeSummary& s) {
  w.begin_object();
  const std::pair<std::string_view, std::uint64_t> members[] = {
      {"total_rules", s.total_rules},
      {"star_query_count", s.star_query_count},
      {"guarded_count", s.guarded_count},
      {"frontier_guarded_count", s.frontier_guarded_count},
      {"acyclic_conjunctive_count", s.acyclic_conjunctive_count},
      {"unconstrained_count", s.unconstrained_count},
  };
  for (const auto& [key, value] : members) {
    w.key(key);
    w.unsigned_integer(value);
  }
  w.end_object();
}

void write_json(json::Writer& w, const ProgramShapeReport& report) {
  w.begin_object();
  w.key("classifications");
  w.begin_array();
  for (const auto& c : report.classifications) write_json(w, c);
  w.end_array();
  w.key("summary");
  write_json(w, report.summary);
  w.end_object();
}

std::string to_json(const ProgramShapeReport& report, json::Layout layout) {
  json::Writer w(layout);
  write_json(w, report);
  return w.take_text();
}

std::expected<RuleShapeClassification, json::Error> classification_from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct RuleShapeClassification");
  if (!r) return std::unexpected(r.error());
  RuleShapeClassification out;
  auto index = r->u64("rule_index");
  if (!index) return std::unexpected(index.error());
  out.rule_index = *index;
  auto head = r->string("head_relation");
  if (!head) return std::unexpected(head.error());
  out.head_relation = std::move(*head);
  auto shape = r->string("shape");
  if (!shape) return std::unexpected(shape.error());
  constexpr RuleShape kAll[] = {RuleShape::StarQuery, RuleShape::Guarded, RuleShape::FrontierGuarded,
                                RuleShape::AcyclicConjunctive, RuleShape::Unconstrained};
  auto found = std::find_if(std::begin(kAll), std::end(kAll), [&](RuleShape s) { return shape_text(s) == *shape; });
  if (found == std::end(kAll)) {
    return std::unexpected(json::unknown_variant(
        *shape, {"star_query", "guarded", "frontier_guarded", "acyclic_conjunctive", "unconstrained"}));
  }
  out.shape = *found;
  auto guard = r->optional_string("guard_variable");
  if (!guard) return std::unexpected(guard.error());
  out.guard_variable = std::move(*guard);
  auto span = r->required("span");
  if (!span) return std::unexpected(span.error());
  auto parsed = lang::diagnostics::span_from_json_value(**span);
  if (!parsed) return std::unexpected(parsed.error());
  out.span = std::move(*parsed);
  return out;
}

std::expected<ShapeSummary, json::Error> summary_from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct ShapeSummary");
  if (!r) return std::unexpected(r.error());
  ShapeSummary s;
  std::pair<std::string_view, std::uint64_t*> members[] = {
      {"total_rules", &s.total_rules},
      {"star_query_count", &s.star_query_count},
      {"guarded_count", &s.guarded_count},
      {"frontier_guarded_count", &s.frontier_guarded_count},
      {"acyclic_conjunctive_count", &s.acyclic_conjunctive_count},
      {"unconstrained_count", &s.unconstrained_count},
  };
  for (auto& [key, target] : members) {
    auto v = r->u64(key);
    if (!v) return std::unexpected(v.error());
    *target = *v;
  }
  return s;
}

std::expected<ProgramShapeReport, json::Error> report_from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct ProgramShapeReport");
  if (!r) return std::unexpected(r.error());
  ProgramShapeReport out;
  auto items = r->array("classifications");
  if (!items) return std::unexpected(items.error());
  for (const auto& item : **items) {
    auto c = classification_from_json_value(item);
    if (!c) return std::unexpected(c.error());
    out.classifications.push_back(std::move(*c));
  }
  auto summary = r->required("summary");
  if (!summary) return std::unexpected(summary.error());
  auto s = summary_from_json_value(**summary);
  if (!s) return std::unexpected(s.error());
  out.summary = *s;
  return out;
}

std::expected<ProgramShapeReport, json::Error> report_from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error());
  return report_from_json_value(*tree);
}

}  // namespace tesmar::cli::rule_shape
