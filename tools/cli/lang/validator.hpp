// Program loading: `load_program` parses an app's `.dh` sources in the given order, merges them
// into one rule program and runs the fixed sequence of checks (declarations, decision
// relations, relation references and arities, scalar types, helper calls, aggregates,
// stratification, relay boundaries). It returns the program unchanged or the first coded
// Diagnostic; nothing is repaired and nothing is warned about.
//
// The application snapshot loader is the caller: it reads the files and builds the LoadContext
// from the app's mappers, helpers and manifest. Pure: no file, clock or shared state.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/lang/dependencies.hpp"
#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"
#include "cli/lang/relay.hpp"

namespace tesmar::cli::lang::validator {

using diagnostics::Diagnostic;
using diagnostics::SourceSpan;

struct SourceFile {
  std::string path;      // relative to the app directory, "/" separators; the diagnostics' source id
  std::string contents;  // the whole UTF-8 text
};

struct HelperContract {
  bool deterministic = true;
  bool capability_free = true;
};

struct LoadContext {
  std::vector<MapperAcceptanceClass> acceptance_classes;
  std::map<std::string, HelperContract> helper_contracts;
  std::set<std::string> review_routing_intents;
};

std::expected<ir::Program, Diagnostic> load_program(const std::vector<SourceFile>& sources, const LoadContext& context);

// The checks of `load_program` after parsing and merging, in the same order, for a program that
// is already merged (such as one read back from JSON, which may also hold atom builtins).
std::expected<void, Diagnostic> validate_program(const ir::Program& program, const LoadContext& context);

// The per-clause checks of the load sequence, open to the program analyses.

struct RelationEntry {
  const ir::RelationDecl* decl = nullptr;
  std::size_t arity = 0;
};
using RelationTable = std::map<std::string, RelationEntry>;
using VariableTypes = std::map<std::string, ir::ScalarType>;

std::expected<void, Diagnostic> validate_relation_atom(const ir::RelationAtom& atom, const RelationTable& table);
std::expected<void, Diagnostic> validate_aggregate_relations(const ir::AggregateExpr& aggregate,
                                                             const RelationTable& table);
std::expected<void, Diagnostic> validate_clause_relations(const ir::Clause& clause, const RelationTable& table);

Diagnostic type_mismatch(const SourceSpan& span, ir::ScalarType expected, ir::ScalarType found,
                         const std::string& subject);
std::expected<void, Diagnostic> merge_variable_type(VariableTypes& types, const std::string& name, ir::ScalarType type,
                                                    const SourceSpan& span);
std::expected<void, Diagnostic> validate_relation_atom_types(const ir::RelationAtom& atom, const RelationTable& table,
                                                             VariableTypes& types);
std::expected<void, Diagnostic> collect_clause_types(const ir::Clause& clause, const RelationTable& table,
                                                     VariableTypes& types);
std::expected<void, Diagnostic> validate_clause_type_compatibility(const ir::Clause& clause,
                                                                   const VariableTypes& types);
std::expected<void, Diagnostic> validate_helper_call(const ir::HelperCall& call,
                                                     const std::map<std::string, HelperContract>& contracts);

}  // namespace tesmar::cli::lang::validator
