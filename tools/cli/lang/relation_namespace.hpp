// The namespace of a relation name: its first dotted segment, except for decision relations
// (decision.<outcome>.<domain>.<subject>...), whose namespace is their domain. Every caller
// (analyses, the evaluator, inspection commands) must see the same namespace for a name.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::cli::lang::namespaces {

// `root_label` is returned for a name without a namespace (no dot, or an empty first segment).
std::string relation_namespace(std::string_view relation_name, std::string_view root_label);

}  // namespace tesmar::cli::lang::namespaces
