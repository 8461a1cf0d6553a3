#include "cli/lang/validator.hpp"

#include <optional>

#include "cli/lang/parser.hpp"

namespace tesmar::cli::lang::validator {
namespace {

using Check = std::expected<void, Diagnostic>;

bool starts(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

Diagnostic coded(std::string_view code, const SourceSpan& span, std::string message) {
  return Diagnostic::with_code(code, span, std::move(message));
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Step 2: names and declarations, in merged order; fills the relation table.
Check check_declarations(const ir::Program& program, RelationTable& table) {
  for (const auto& decl : program.relations) {
    const std::string& n = decl.name;
    const SourceSpan& s = decl.span;
    if (n == "atom")
      return std::unexpected(coded("E2001", s, "atom is reserved and cannot be declared as an ordinary relation"));
    const bool atom_form = decl.origin == ir::RelationOrigin::Atom;
    if (!atom_form && starts(n, "atom.")) {
      return std::unexpected(
          coded("E2007", s, "runtime atom metadata relation " + quoted(n) + " must be declared with 'atom relation'"));
    }
    if (atom_form) {
      if (!starts(n, "source.") && !starts(n, "candidate.") && !starts(n, "proposal.") && !starts(n, "atom.")) {
        return std::unexpected(coded(
            "E2007", s,
            "atom relation " + quoted(n) + " must use source.*, candidate.*, proposal.*, or reserved runtime atom.*"));
      }
      if (decl.fields.empty() || decl.fields.front().name != "atom_id" ||
          decl.fields.front().ty != ir::ScalarType::Text) {
        return std::unexpected(
            coded("E2008", s, "atom relation " + quoted(n) + " must declare atom_id: text as its first field"));
      }
    }
    if (starts(n, "helper.")) {
      return std::unexpected(
          coded("E2102", s, "helper. is reserved for pure helper calls and cannot be a relation name"));
    }
    if (const auto it = table.find(n); it != table.end()) {
      const SourceSpan& first = it->second.decl->span;
      return std::unexpected(coded("E2103", s,
                                   "duplicate relation declaration " + quoted(n) + "; first declared at " +
                                       first.source_id + ":" + std::to_string(first.start.line) + ":" +
                                       std::to_string(first.start.column)));
    }
    table.emplace(n, RelationEntry{&decl, decl.fields.size()});
  }
  return {};
}

// Step 3: decision relations, in name order.
Check check_decisions(const RelationTable& table) {
  for (const auto& [name, entry] : table) {
    if (!starts(name, "decision.")) continue;
    std::vector<std::string_view> pieces;
    std::string_view rest = name;
    while (true) {
      const std::size_t dot = rest.find('.');
      pieces.push_back(rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    const SourceSpan& s = entry.decl->span;
    if (pieces.size() < 4) {
      return std::unexpected(coded("E2402", s,
                                   "decision relation " + quoted(name) +
                                       " must use decision.<outcome>.<domain>.<subject> with at least four segments"));
    }
    const std::string_view outcome = pieces[1];
    if (outcome != "accepted" && outcome != "refuted" && outcome != "approved" && outcome != "rejected" &&
        outcome != "requires_review") {
      return std::unexpected(coded("E2403", s,
                                   "decision relation " + quoted(name) + " uses unsupported outcome " +
                                       quoted(outcome) +
                                       "; expected one of accepted, refuted, approved, rejected, requires_review"));
    }
    if (outcome == "requires_review") {
      const auto first_field_is_text = [&](std::string_view field) {
        for (const auto& f : entry.decl->fields) {
          if (f.name == field) return f.ty == ir::ScalarType::Text;
        }
        return false;
      };
      if (!first_field_is_text("reviewer_kind") || !first_field_is_text("reviewer_id")) {
        return std::unexpected(coded("E2404", s, name + " must declare reviewer_kind: text and reviewer_id: text"));
      }
    }
  }
  return {};
}

// Step 4: the atom builtin forms, which only programs read from JSON can hold.
Check check_atom_builtins(const std::vector<ir::Clause>& body) {
  for (const auto& clause : body) {
    const SourceSpan* span = nullptr;
    if (const auto* builtin = std::get_if<ir::AtomBuiltin>(&clause)) span = &builtin->span;
    if (const auto* negated = std::get_if<ir::NegatedAtomBuiltin>(&clause)) span = &negated->atom.span;
    if (span) {
      return std::unexpected(
          coded("E2004", *span, "relation 'atom' is not declared; declare an atom relation and query it directly"));
    }
  }
  return {};
}

// Step 7: the helper calls of one body, in clause order.
Check check_helper_calls(const std::vector<ir::Clause>& body, const std::map<std::string, HelperContract>& contracts) {
  const auto operand = [&](const ir::ComparisonOperand& o) -> Check {
    if (const auto* call = std::get_if<ir::HelperCall>(&o)) return validate_helper_call(*call, contracts);
    return {};
  };
  for (const auto& clause : body) {
    Check result;
    if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
      if (const auto* call = std::get_if<ir::HelperCall>(&assignment->expression)) {
        result = validate_helper_call(*call, contracts);
      }
    } else if (const auto* aggregate = std::get_if<ir::AggregateComparison>(&clause)) {
      result = operand(aggregate->right);
    } else if (const auto* comparison = std::get_if<ir::Comparison>(&clause)) {
      result = operand(comparison->left);
      if (result) result = operand(comparison->right);
    }
    if (!result) return result;
  }
  return {};
}

std::optional<ir::ScalarType> operand_type(const ir::ComparisonOperand& operand, const VariableTypes& types) {
  const auto* term = std::get_if<ir::Term>(&operand);
  if (!term) return std::nullopt;
  if (term->kind == ir::TermKind::Literal) return ir::literal_type(term->value.kind);
  if (term->kind == ir::TermKind::Variable) {
    if (const auto it = types.find(term->name); it != types.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, Diagnostic> validate_relation_atom(const ir::RelationAtom& atom, const RelationTable& table) {
  const auto it = table.find(atom.name);
  if (it == table.end())
    return std::unexpected(coded("E2004", atom.span, "relation " + quoted(atom.name) + " is not declared"));
  if (atom.terms.size() != it->second.arity) {
    return std::unexpected(coded("E2005", atom.span,
                                 "relation " + quoted(atom.name) + " expects " + std::to_string(it->second.arity) +
                                     " arguments but found " + std::to_string(atom.terms.size())));
  }
  return {};
}

std::expected<void, Diagnostic> validate_aggregate_relations(const ir::AggregateExpr& aggregate,
                                                             const RelationTable& table) {
  const ir::AggregateSource& source = aggregate.source;
  const auto it = table.find(source.relation);
  if (it == table.end()) {
    return std::unexpected(coded("E2004", source.span, "relation " + quoted(source.relation) + " is not declared"));
  }
  if (source.terms.size() != it->second.arity) {
    return std::unexpected(coded("E2005", source.span,
                                 "relation " + quoted(source.relation) + " expects " +
                                     std::to_string(it->second.arity) + " arguments but found " +
                                     std::to_string(source.terms.size())));
  }
  return {};
}

std::expected<void, Diagnostic> validate_clause_relations(const ir::Clause& clause, const RelationTable& table) {
  if (const auto* atom = std::get_if<ir::RelationAtom>(&clause)) return validate_relation_atom(*atom, table);
  if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause))
    return validate_relation_atom(negated->atom, table);
  if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
    if (const auto* aggregate = std::get_if<ir::AggregateExpr>(&assignment->expression)) {
      return validate_aggregate_relations(*aggregate, table);
    }
  }
  if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
    return validate_aggregate_relations(comparison->left, table);
  }
  return {};
}

Diagnostic type_mismatch(const SourceSpan& span, ir::ScalarType expected, ir::ScalarType found,
                         const std::string& subject) {
  return coded("E2006", span,
               subject + " has incompatible scalar types: expected " + std::string(ir::word(expected)) + ", got " +
                   std::string(ir::word(found)));
}

std::expected<void, Diagnostic> merge_variable_type(VariableTypes& types, const std::string& name, ir::ScalarType type,
                                                    const SourceSpan& span) {
  const auto it = types.find(name);
  if (it == types.end()) {
    types.emplace(name, type);
    return {};
  }
  const ir::ScalarType previous = it->second;
  it->second = type;
  if (previous != type) return std::unexpected(type_mismatch(span, previous, type, "variable " + quoted(name)));
  return {};
}

std::expected<void, Diagnostic> validate_relation_atom_types(const ir::RelationAtom& atom, const RelationTable& table,
                                                             VariableTypes& types) {
  const auto it = table.find(atom.name);
  if (it == table.end()) return {};
  const auto& fields = it->second.decl->fields;
  const std::size_t n = std::min(fields.size(), atom.terms.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ir::Term& term = atom.terms[i];
    const ir::ScalarType ty = fields[i].ty;
    if (term.kind == ir::TermKind::Variable) {
      if (auto merged = merge_variable_type(types, term.name, ty, term.span); !merged) return merged;
    } else if (term.kind == ir::TermKind::Literal) {
      const ir::ScalarType got = ir::literal_type(term.value.kind);
      if (got != ty) {
        return std::unexpected(
            type_mismatch(term.span, ty, got, "relation " + quoted(atom.name) + " field " + quoted(fields[i].name)));
      }
    }
  }
  return {};
}

std::expected<void, Diagnostic> collect_clause_types(const ir::Clause& clause, const RelationTable& table,
                                                     VariableTypes& types) {
  if (const auto* atom = std::get_if<ir::RelationAtom>(&clause))
    return validate_relation_atom_types(*atom, table, types);
  if (const auto* negated = std::get_if<ir::NegatedRelation>(&clause)) {
    return validate_relation_atom_types(negated->atom, table, types);
  }
  if (const auto* assignment = std::get_if<ir::Assignment>(&clause)) {
    const auto* term = std::get_if<ir::Term>(&assignment->expression);
    if (term && term->kind == ir::TermKind::Literal) {
      return merge_variable_type(types, assignment->variable, ir::literal_type(term->value.kind), term->span);
    }
    return {};
  }
  if (const auto* comparison = std::get_if<ir::AggregateComparison>(&clause)) {
    const ir::AggregateSource& source = comparison->left.source;
    if (!source.value_variable) return {};
    const auto it = table.find(source.relation);
    if (it == table.end()) return {};
    const auto& fields = it->second.decl->fields;
    const std::size_t n = std::min(fields.size(), source.terms.size());
    for (std::size_t i = 0; i < n; ++i) {
      const ir::Term& term = source.terms[i];
      if (term.kind == ir::TermKind::Variable && term.name == *source.value_variable) {
        return merge_variable_type(types, term.name, fields[i].ty, term.span);
      }
    }
  }
  return {};
}

std::expected<void, Diagnostic> validate_clause_type_compatibility(const ir::Clause& clause,
                                                                   const VariableTypes& types) {
  const auto* comparison = std::get_if<ir::Comparison>(&clause);
  if (!comparison) return {};
  const auto left = operand_type(comparison->left, types);
  if (!left) return {};
  const auto right = operand_type(comparison->right, types);
  if (!right || *left == *right) return {};
  return std::unexpected(type_mismatch(ir::operand_span(comparison->left), *left, *right, "comparison operands"));
}

std::expected<void, Diagnostic> validate_helper_call(const ir::HelperCall& call,
                                                     const std::map<std::string, HelperContract>& contracts) {
  const auto it = contracts.find(call.name);
  if (it == contracts.end()) return std::unexpected(coded("E2301", call.span, call.name + " is not declared"));
  if (!it->second.capability_free)
    return std::unexpected(coded("E2302", call.span, call.name + " is not capability-free"));
  if (!it->second.deterministic) return std::unexpected(coded("E2303", call.span, call.name + " is not deterministic"));
  return {};
}

std::expected<ir::Program, Diagnostic> load_program(const std::vector<SourceFile>& sources,
                                                    const LoadContext& context) {
  // 1. Parse and merge, in the given order.
  ir::Program program;
  for (const auto& source : sources) {
    auto parsed = parser::parse(source.path, source.contents);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    for (auto& r : parsed->relations) program.relations.push_back(std::move(r));
    for (auto& r : parsed->rules) program.rules.push_back(std::move(r));
    for (auto& i : parsed->invariants) program.invariants.push_back(std::move(i));
  }
  if (auto checked = validate_program(program, context); !checked) return std::unexpected(std::move(checked.error()));
  return program;
}

std::expected<void, Diagnostic> validate_program(const ir::Program& program, const LoadContext& context) {
  // 2-3. Declarations and decision relations.
  RelationTable table;
  if (auto r = check_declarations(program, table); !r) return std::unexpected(std::move(r.error()));
  if (auto r = check_decisions(table); !r) return std::unexpected(std::move(r.error()));

  // 4. Atom builtins.
  for (const auto& rule : program.rules) {
    if (auto r = check_atom_builtins(rule.body); !r) return std::unexpected(std::move(r.error()));
  }
  for (const auto& invariant : program.invariants) {
    if (auto r = check_atom_builtins(invariant.body); !r) return std::unexpected(std::move(r.error()));
  }

  // 5. Relation references and arities.
  for (const auto& rule : program.rules) {
    if (auto r = validate_relation_atom(rule.head, table); !r) return std::unexpected(std::move(r.error()));
    if (table.at(rule.head.name).decl->origin == ir::RelationOrigin::Atom) {
      return std::unexpected(coded(
          "E2009", rule.head.span,
          "atom relation " + quoted(rule.head.name) + " is mapper-populated evidence and cannot be derived by rules"));
    }
    for (const auto& clause : rule.body) {
      if (auto r = validate_clause_relations(clause, table); !r) return std::unexpected(std::move(r.error()));
    }
  }
  for (const auto& invariant : program.invariants) {
    for (const auto& clause : invariant.body) {
      if (auto r = validate_clause_relations(clause, table); !r) return std::unexpected(std::move(r.error()));
    }
  }

  // 6. Types: each body is typed first, then the head, then comparisons are checked.
  for (const auto& rule : program.rules) {
    VariableTypes types;
    for (const auto& clause : rule.body) {
      if (auto r = collect_clause_types(clause, table, types); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = validate_relation_atom_types(rule.head, table, types); !r)
      return std::unexpected(std::move(r.error()));
    for (const auto& clause : rule.body) {
      if (auto r = validate_clause_type_compatibility(clause, types); !r) return std::unexpected(std::move(r.error()));
    }
  }
  for (const auto& invariant : program.invariants) {
    VariableTypes types;
    for (const auto& clause : invariant.body) {
      if (auto r = collect_clause_types(clause, table, types); !r) return std::unexpected(std::move(r.error()));
    }
    for (const auto& clause : invariant.body) {
      if (auto r = validate_clause_type_compatibility(clause, types); !r) return std::unexpected(std::move(r.error()));
    }
  }

  // 7. Helper calls.
  for (const auto& rule : program.rules) {
    if (auto r = check_helper_calls(rule.body, context.helper_contracts); !r)
      return std::unexpected(std::move(r.error()));
  }
  for (const auto& invariant : program.invariants) {
    if (auto r = check_helper_calls(invariant.body, context.helper_contracts); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // 8-12. Aggregates, stratification and the relay boundaries.
  if (auto r = validate_aggregates(program); !r) return std::unexpected(std::move(r.error()));
  if (auto r = validate_stratification(program); !r) return std::unexpected(std::move(r.error()));
  if (auto r = validate_relay_boundaries(program.rules, context.acceptance_classes); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = validate_candidate_acceptance(program); !r) return std::unexpected(std::move(r.error()));
  if (auto r = validate_proposal_ratification(program, context.review_routing_intents); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

}  // namespace tesmar::cli::lang::validator
