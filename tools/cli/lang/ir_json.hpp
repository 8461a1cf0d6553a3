// The JSON form of the rule program: one writer per record (keys in declaration order, tagged
// unions flattened behind their tag key "kind", "operand_kind" or "expression_kind") and one
// strict reader per record.
//
// The compact text is a format other parts digest (the evaluator lowering, the composition
// report, evaluation packages), so the same program always gives the same bytes; spans are
// never written and are empty after reading. Readers accept the tag key anywhere, ignore keys
// they do not know, require every listed key, refuse unknown words, and refuse a key given
// twice when they read text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::lang::ir {

namespace json = core::json;

void write_json(json::Writer& w, const Program& program);
void write_json(json::Writer& w, const RelationDecl& relation);
void write_json(json::Writer& w, const Rule& rule);
void write_json(json::Writer& w, const Invariant& invariant);
void write_json(json::Writer& w, const Clause& clause);
void write_json(json::Writer& w, const Term& term);

// Compact or pretty text, and the value tree (whose objects list keys in byte order).
std::string to_json(const Program& program, json::Layout layout = json::Layout::Compact);
json::Value to_json_value(const Program& program);
// The compact text of one clause (its canonical text for the program analyses).
std::string to_json(const Clause& clause);

// From text (a key given twice is refused) or from a value tree.
std::expected<Program, json::Error> program_from_json(std::string_view text);
std::expected<Program, json::Error> program_from_json_value(const json::Value& value);
std::expected<Clause, json::Error> clause_from_json(std::string_view text);
std::expected<Clause, json::Error> clause_from_json_value(const json::Value& value);

}  // namespace tesmar::cli::lang::ir

namespace tesmar::cli::lang::diagnostics {

// {"offset","line","column"} and {"source_id","start","end"}, in that order.
void write_json(core::json::Writer& w, const Position& position);
void write_json(core::json::Writer& w, const SourceSpan& span);
std::expected<Position, core::json::Error> position_from_json_value(const core::json::Value& value);
std::expected<SourceSpan, core::json::Error> span_from_json_value(const core::json::Value& value);

}  // namespace tesmar::cli::lang::diagnostics

namespace tesmar::cli::lang::validator {

struct MapperAcceptanceClass;

// {"observation_class","predicate_prefixes","relay_namespace"}, in that order (write only).
void write_json(core::json::Writer& w, const MapperAcceptanceClass& acceptance_class);
std::string to_json(const MapperAcceptanceClass& acceptance_class,
                    core::json::Layout layout = core::json::Layout::Compact);

}  // namespace tesmar::cli::lang::validator
