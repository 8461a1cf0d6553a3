#include "shell/mapper/atom_type_contract.hpp"

#include <algorithm>

namespace tesmar::shell::mapper {

std::string message(const MapperAtomTypeContractError& e) {
  switch (e.kind) {
    case MapperAtomTypeContractError::Kind::AmbiguousPredicateType:
      return "atom predicate '" + e.predicate + "' has ambiguous scalar types: " + e.types;
    case MapperAtomTypeContractError::Kind::AmbiguousRuleVariableType:
      return "rule '" + e.rule + "' variable '" + e.variable +
             "' has ambiguous scalar types before typing atom predicate '" + e.predicate + "': " + e.types;
  }
  return "atom type contract error";
}

std::expected<MapperAtomTypeContract, MapperAtomTypeContractError> MapperAtomTypeContract::from_program(
    const evaluator::OntologyProgram& program, const std::vector<MapperAcceptanceClass>& relay_classes) {
  MapperAtomTypeContract contract;
  for (const evaluator::OntologyRelationDecl& decl : program.relations) {
    if (decl.origin != RelationOrigin::Atom || !decl.mapper_populated) continue;
    MapperAtomRelationContract relation;
    for (std::size_t i = 1; i < decl.fields.size(); ++i) {
      relation.fields.push_back({decl.fields[i].name, decl.fields[i].ty});
    }
    for (const MapperAcceptanceClass& cls : relay_classes) {
      for (const std::string& prefix : cls.predicate_prefixes) {
        if (decl.name.starts_with(prefix))
          relation.relay.push_back({cls.observation_class, prefix, cls.relay_namespace});
      }
    }
    std::sort(relation.relay.begin(), relation.relay.end());
    relation.relay.erase(std::unique(relation.relay.begin(), relation.relay.end()), relation.relay.end());
    relation.origin = decl.origin;
    relation.trust = decl.trust;
    relation.function = decl.function;
    relation.mapper_populated = true;
    relation.runtime_metadata = decl.runtime_metadata;
    contract.relations.insert_or_assign(decl.name, std::move(relation));
  }
  return contract;
}

const MapperAtomRelationContract* MapperAtomTypeContract::find(std::string_view relation) const {
  auto it = relations.find(relation);
  return it == relations.end() ? nullptr : &it->second;
}

void MapperAtomTypeContract::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("relations");
  w.begin_object();
  for (const auto& [name, r] : relations) {
    w.key(name);
    w.begin_object();
    w.key("fields");
    w.begin_array();
    for (const MapperAtomFieldContract& f : r.fields) {
      w.begin_object();
      w.member("name", f.name);
      w.member("scalar_type", std::string(evaluator::word(f.scalar_type)));
      w.end_object();
    }
    w.end_array();
    w.member("origin", std::string(evaluator::word(r.origin)));
    w.member("trust", std::string(evaluator::word(r.trust)));
    w.member("function", std::string(evaluator::word(r.function)));
    w.key("mapper_populated");
    w.boolean(r.mapper_populated);
    w.key("runtime_metadata");
    w.boolean(r.runtime_metadata);
    w.key("relay");
    w.begin_array();
    for (const MapperAtomRelayContext& c : r.relay) {
      w.begin_object();
      w.member("observation_class", c.observation_class);
      w.member("predicate_prefix", c.predicate_prefix);
      w.member("relay_namespace", std::string(core::canonical::relay_namespace_name(c.relay_namespace)));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  w.end_object();
}

std::string MapperAtomTypeContract::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

}  // namespace tesmar::shell::mapper
