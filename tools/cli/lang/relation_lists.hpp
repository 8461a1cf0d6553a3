// Relation-name sets for checks outside the evaluator: the namespaces a rule touches (the
// composition analysis raises a cross-namespace lint when there are two or more) and the atom
// relations one relay acceptance class of the app's mappers writes (the relay tool coverage
// check walks them). Both are ordered by bytes, each name once.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/lang/ir.hpp"
#include "cli/lang/relay.hpp"

namespace tesmar::cli::lang {

std::set<std::string> collect_relation_namespaces(const std::vector<std::string>& relation_names);
std::set<std::string> collect_relay_write_relations(const std::vector<ir::RelationDecl>& relations,
                                                    const validator::MapperAcceptanceClass& acceptance_class);

}  // namespace tesmar::cli::lang
