// Canonical rule identifiers: "rule:sha256:<hex>" over the rule's mutation, head and the
// multiset of its body clauses. Names rules in the analysis records, the composition report
// and verification, so it must not depend on source position or on the order of the body.
#pragma once

#include <string>

#include "cli/lang/ir.hpp"

namespace tesmar::cli::analysis {

// The compact JSON text of one body clause, the sort key of the canonical clause order.
std::string encode_canonical_rule_fragment(const lang::ir::Clause& clause);

// The canonical text: [mutation or null, head atom, [body clauses sorted by their text]].
std::string canonical_rule_text(const lang::ir::Rule& rule);

std::string canonical_rule_id(const lang::ir::Rule& rule);

}  // namespace tesmar::cli::analysis
