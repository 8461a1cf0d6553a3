#include "cli/analysis/reduct_analysis.hpp"

#include <map>

#include "cli/lang/dependencies.hpp"
#include "cli/lang/relation_namespace.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::reduct_analysis {

namespace ir = lang::ir;

namespace {

constexpr std::string_view kRootNamespace = "_root";

std::string ns(const std::string& relation) { return lang::namespaces::relation_namespace(relation, kRootNamespace); }

}  // namespace

std::set<std::string> referenced_relations(const std::vector<ir::Clause>& clauses) {
  std::set<std::string> out;
  for (const auto& clause : clauses) {
    if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) {
      out.insert(atom->name);
    } else if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause)) {
      out.insert(negated->atom.name);
    } else if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
      out.insert(comparison->left.source.relation);
    } else if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
      if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&assignment->expression)) {
        out.insert(aggregate->source.relation);
      }
    }
  }
  return out;
}

NamespaceReductReport analyze_reducts(const ir::Program& program) {
  auto graph = lang::validator::collect_dependencies(program);
  std::set<std::string> universe(graph.relations.begin(), graph.relations.end());
  for (const auto& decl : program.relations) universe.insert(decl.name);
  std::vector<std::set<std::string>> invariant_relations;
  for (const auto& invariant : program.invariants) {
    invariant_relations.push_back(referenced_relations(invariant.body));
    universe.insert(invariant_relations.back().begin(), invariant_relations.back().end());
  }

  std::map<std::string, std::set<std::string>> members;
  for (const auto& r : universe) members[ns(r)].insert(r);
  std::map<std::string, std::uint64_t> rule_counts;
  for (const auto& rule : program.rules) ++rule_counts[ns(rule.head.name)];

  std::map<std::string, std::set<std::string>> links;
  for (const auto& [name, _] : members) links[name];
  std::set<CrossNamespaceEdge> edges;
  for (const auto& e : graph.edges) {
    auto from = ns(e.from);
    auto to = ns(e.to);
    if (from == to) continue;
    links[from].insert(to);
    links[to].insert(from);
    edges.insert({std::move(from), std::move(to), e.from, e.to});
  }
  for (const auto& relations : invariant_relations) {
    std::set<std::string> touched;
    for (const auto& r : relations) touched.insert(ns(r));
    std::vector<std::string> list(touched.begin(), touched.end());
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (std::size_t j = i + 1; j < list.size(); ++j) {
        links[list[i]].insert(list[j]);
        links[list[j]].insert(list[i]);
      }
    }
  }

  std::map<std::string, std::size_t> component;
  std::size_t next = 0;
  for (const auto& [start, _] : links) {
    if (component.contains(start)) continue;
    std::vector<std::string> stack{start};
    component[start] = next;
    while (!stack.empty()) {
      std::string name = std::move(stack.back());
      stack.pop_back();
      for (const auto& linked : links[name]) {
        if (component.emplace(linked, next).second) stack.push_back(linked);
      }
    }
    ++next;
  }

  NamespaceReductReport report;
  std::vector<const std::string*> names;
  std::vector<std::size_t> of;  // the component of each name, by position
  for (const auto& [name, relations] : members) {
    names.push_back(&name);
    of.push_back(component.at(name));
    auto count = rule_counts.find(name);
    report.namespaces.push_back(
        {name, {relations.begin(), relations.end()}, count == rule_counts.end() ? 0 : count->second});
  }
  // The pairs in different components, in name order. A walk from each name skips whole runs of
  // names that share its component, so the work follows the pairs written, not the square of the
  // namespaces (a program of many namespaces in one component writes none).
  std::vector<std::size_t> run_end(names.size());
  for (std::size_t j = names.size(); j-- > 0;) {
    run_end[j] = j + 1 < names.size() && of[j + 1] == of[j] ? run_end[j + 1] : j + 1;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size();) {
      if (of[j] == of[i]) {
        j = run_end[j];
        continue;
      }
      report.disjoint_pairs.emplace_back(*names[i], *names[j]);
      ++j;
    }
  }
  report.cross_namespace_edges.assign(edges.begin(), edges.end());
  return report;
}

void write_json(json::Writer& w, const NamespacePartition& partition) {
  w.begin_object();
  w.member("namespace", partition.namespace_name);
  w.key("relations");
  w.begin_array();
  for (const auto& r : partition.relations) w.string(r);
  w.end_array();
  w.key("rule_count");
  w.unsigned_integer(partition.rule_count);
  w.end_object();
}

void write_json(json::Writer& w, const CrossNamespaceEdge& edge) {
  w.begin_object();
  w.member("from_namespace", edge.from_namespace);
  w.member("to_namespace", edge.to_namespace);
  w.member("from_relation", edge.from_relation);
  w.member("to_relation", edge.to_relation);
  w.end_object();
}

void write_json(json::Writer& w, const NamespaceReductReport& report) {
  w.begin_object();
  w.key("namespaces");
  w.begin_array();
  for (const auto& p : report.namespaces) write_json(w, p);
  w.end_array();
  w.key("disjoint_pairs");
  w.begin_array();
  for (const auto& [a, b] : report.disjoint_pairs) {
    w.begin_array();
    w.string(a);
    w.string(b);
    w.end_array();
  }
  w.end_array();
  w.key("cross_namespace_edges");
  w.begin_array();
  for (const auto& e : report.cross_namespace_edges) write_json(w, e);
  w.end_array();
  w.end_object();
}

std::string to_json(const NamespaceReductReport& report, json::Layout layout) {
  json::Writer w(layout);
  write_json(w, report);
  return w.take_text();
}

namespace {

// The fields of a record given as an object (by key) or as an array (by position).
class Fields {
 public:
  static std::expected<Fields, json::Error> open(const json::Value& value, std::string_view record,
                                                 std::vector<std::string_view> keys) {
    if (value.is_array()) {
      const auto& items = value.as_array();
      if (items.size() != keys.size()) {
        return std::unexpected(json::Error{"invalid length " + std::to_string(items.size()) + ", expected " +
                                           std::string(record) + " with " + std::to_string(keys.size()) + " elements"});
      }
      return Fields(&value, std::move(keys));
    }
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, record));
    return Fields(&value, std::move(keys));
  }

  std::expected<const json::Value*, json::Error> get(std::size_t i) const {
    if (value_->is_array()) return &value_->as_array()[i];
    const auto* found = value_->find(keys_[i]);
    if (found == nullptr) return std::unexpected(json::missing_field(keys_[i]));
    return found;
  }

  std::expected<std::string, json::Error> string(std::size_t i) const {
    auto v = get(i);
    if (!v) return std::unexpected(v.error());
    return json::read_string(**v);
  }

 private:
  Fields(const json::Value* value, std::vector<std::string_view> keys) : value_(value), keys_(std::move(keys)) {}
  const json::Value* value_;
  std::vector<std::string_view> keys_;
};

template <typename T, typename F>
std::expected<std::vector<T>, json::Error> list_of(const json::Value& value, F read) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  for (const auto& item : value.as_array()) {
    auto r = read(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

std::expected<NamespacePartition, json::Error> partition_from_json_value(const json::Value& value) {
  auto f = Fields::open(value, "struct NamespacePartition", {"namespace", "relations", "rule_count"});
  if (!f) return std::unexpected(f.error());
  NamespacePartition out;
  auto name = f->string(0);
  if (!name) return std::unexpected(name.error());
  out.namespace_name = std::move(*name);
  auto relations = f->get(1);
  if (!relations) return std::unexpected(relations.error());
  auto list = list_of<std::string>(**relations, json::read_string);
  if (!list) return std::unexpected(list.error());
  out.relations = std::move(*list);
  auto count = f->get(2);
  if (!count) return std::unexpected(count.error());
  auto n = json::read_u64(**count);
  if (!n) return std::unexpected(n.error());
  out.rule_count = *n;
  return out;
}

std::expected<CrossNamespaceEdge, json::Error> edge_from_json_value(const json::Value& value) {
  auto f = Fields::open(value, "struct CrossNamespaceEdge",
                        {"from_namespace", "to_namespace", "from_relation", "to_relation"});
  if (!f) return std::unexpected(f.error());
  CrossNamespaceEdge out;
  std::string* targets[] = {&out.from_namespace, &out.to_namespace, &out.from_relation, &out.to_relation};
  for (std::size_t i = 0; i < 4; ++i) {
    auto s = f->string(i);
    if (!s) return std::unexpected(s.error());
    *targets[i] = std::move(*s);
  }
  return out;
}

std::expected<NamespaceReductReport, json::Error> report_from_json_value(const json::Value& value) {
  auto f =
      Fields::open(value, "struct NamespaceReductReport", {"namespaces", "disjoint_pairs", "cross_namespace_edges"});
  if (!f) return std::unexpected(f.error());
  NamespaceReductReport out;
  auto namespaces = f->get(0);
  if (!namespaces) return std::unexpected(namespaces.error());
  auto partitions = list_of<NamespacePartition>(**namespaces, partition_from_json_value);
  if (!partitions) return std::unexpected(partitions.error());
  out.namespaces = std::move(*partitions);
  auto pairs_value = f->get(1);
  if (!pairs_value) return std::unexpected(pairs_value.error());
  auto pairs = list_of<std::pair<std::string, std::string>>(
      **pairs_value, [](const json::Value& v) -> std::expected<std::pair<std::string, std::string>, json::Error> {
        if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a tuple of size 2"));
        if (v.as_array().size() != 2) {
          return std::unexpected(
              json::Error{"invalid length " + std::to_string(v.as_array().size()) + ", expected a tuple of size 2"});
        }
        auto a = json::read_string(v.as_array()[0]);
        if (!a) return std::unexpected(a.error());
        auto b = json::read_string(v.as_array()[1]);
        if (!b) return std::unexpected(b.error());
        return std::pair{std::move(*a), std::move(*b)};
      });
  if (!pairs) return std::unexpected(pairs.error());
  out.disjoint_pairs = std::move(*pairs);
  auto edges_value = f->get(2);
  if (!edges_value) return std::unexpected(edges_value.error());
  auto edges = list_of<CrossNamespaceEdge>(**edges_value, edge_from_json_value);
  if (!edges) return std::unexpected(edges.error());
  out.cross_namespace_edges = std::move(*edges);
  return out;
}

std::expected<NamespaceReductReport, json::Error> report_from_json(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error());
  return report_from_json_value(*tree);
}

}  // namespace tesmar::cli::reduct_analysis
