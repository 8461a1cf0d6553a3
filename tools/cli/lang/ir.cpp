#include "cli/lang/ir.hpp"

namespace tesmar::cli::lang::ir {

std::string_view word(ScalarType v) {
  switch (v) {
    case ScalarType::Text:
      return "text";
    case ScalarType::Int:
      return "int";
    case ScalarType::Float:
      return "float";
    case ScalarType::Bool:
      return "bool";
    case ScalarType::Timestamp:
      return "timestamp";
  }
  return "";
}

std::string_view word(RelationOrigin v) { return v == RelationOrigin::Atom ? "atom" : "derived"; }
std::string_view word(RelationTrust v) { return v == RelationTrust::Committed ? "committed" : "provisional"; }
std::string_view word(RelationFunction v) { return v == RelationFunction::Fact ? "fact" : "action"; }
std::string_view word(Mutation v) { return v == Mutation::Assert ? "assert" : "retract"; }

std::string_view word(Comparator v) {
  switch (v) {
    case Comparator::Eq:
      return "eq";
    case Comparator::NotEq:
      return "not_eq";
    case Comparator::Lt:
      return "lt";
    case Comparator::LtEq:
      return "lt_eq";
    case Comparator::Gt:
      return "gt";
    case Comparator::GtEq:
      return "gt_eq";
  }
  return "";
}

std::string_view word(AggregateOp v) {
  switch (v) {
    case AggregateOp::Count:
      return "count";
    case AggregateOp::Sum:
      return "sum";
    case AggregateOp::Min:
      return "min";
    case AggregateOp::Max:
      return "max";
  }
  return "";
}

std::string_view word(LiteralKind v) {
  switch (v) {
    case LiteralKind::Text:
      return "text";
    case LiteralKind::Integer:
      return "integer";
    case LiteralKind::Float:
      return "float";
    case LiteralKind::Boolean:
      return "boolean";
    case LiteralKind::Timestamp:
      return "timestamp";
  }
  return "";
}

ScalarType literal_type(LiteralKind kind) {
  switch (kind) {
    case LiteralKind::Text:
      return ScalarType::Text;
    case LiteralKind::Integer:
      return ScalarType::Int;
    case LiteralKind::Float:
      return ScalarType::Float;
    case LiteralKind::Boolean:
      return ScalarType::Bool;
    case LiteralKind::Timestamp:
      return ScalarType::Timestamp;
  }
  return ScalarType::Text;
}

const SourceSpan& clause_span(const Clause& clause) {
  return std::visit([](const auto& c) -> const SourceSpan& { return c.span; }, clause);
}

const SourceSpan& operand_span(const ComparisonOperand& operand) {
  return std::visit([](const auto& o) -> const SourceSpan& { return o.span; }, operand);
}

void classify(RelationDecl& decl, bool declared_as_atom) {
  const std::string_view name = decl.name;
  const auto starts = [&](std::string_view prefix) { return name.starts_with(prefix); };
  decl.origin = declared_as_atom ? RelationOrigin::Atom : RelationOrigin::Derived;
  decl.trust = RelationTrust::Committed;
  decl.function = RelationFunction::Fact;
  decl.mapper_populated = false;
  decl.runtime_metadata = false;
  if (declared_as_atom) {
    if (starts("candidate.")) {
      decl.trust = RelationTrust::Provisional;
      decl.mapper_populated = true;
    } else if (starts("proposal.")) {
      decl.trust = RelationTrust::Provisional;
      decl.function = RelationFunction::Action;
      decl.mapper_populated = true;
    } else if (starts("atom.")) {
      decl.runtime_metadata = true;
    } else if (starts("source.")) {
      decl.mapper_populated = true;
    }
  } else {
    if (starts("candidate.")) {
      decl.trust = RelationTrust::Provisional;
    } else if (starts("proposal.")) {
      decl.trust = RelationTrust::Provisional;
      decl.function = RelationFunction::Action;
    } else if (starts("intent.")) {
      decl.function = RelationFunction::Action;
    }
  }
}

}  // namespace tesmar::cli::lang::ir
