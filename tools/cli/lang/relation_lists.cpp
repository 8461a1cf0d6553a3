#include "cli/lang/relation_lists.hpp"

#include "cli/lang/relation_namespace.hpp"

namespace tesmar::cli::lang {

std::set<std::string> collect_relation_namespaces(const std::vector<std::string>& relation_names) {
  std::set<std::string> namespaces;
  for (const auto& name : relation_names) namespaces.insert(namespaces::relation_namespace(name, "root"));
  return namespaces;
}

std::set<std::string> collect_relay_write_relations(const std::vector<ir::RelationDecl>& relations,
                                                    const validator::MapperAcceptanceClass& acceptance_class) {
  const std::string_view prefix = validator::name_prefix(acceptance_class.relay_namespace);
  std::set<std::string> selected;
  for (const auto& decl : relations) {
    if (decl.origin != ir::RelationOrigin::Atom || !decl.name.starts_with(prefix)) continue;
    for (const auto& predicate_prefix : acceptance_class.predicate_prefixes) {
      if (decl.name.starts_with(predicate_prefix)) {
        selected.insert(decl.name);
        break;
      }
    }
  }
  return selected;
}

}  // namespace tesmar::cli::lang
