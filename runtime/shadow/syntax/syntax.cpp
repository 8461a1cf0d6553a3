#include "shadow/syntax/syntax.hpp"

#include <cstdio>

namespace tesmar::shadow::syntax {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Writers of an object's members without the braces, so that tagged forms can put a tag
// member in front ({"expression_kind":"term","kind":...}).
void members(std::string& out, const Literal& l) {
  out += "\"kind\":";
  if (auto* t = std::get_if<literal::Text>(&l)) {
    out += "\"text\",\"value\":";
    append_json_string(out, t->value);
  } else if (auto* i = std::get_if<literal::Integer>(&l)) {
    out += "\"integer\",\"value\":";
    out += std::to_string(i->value);
  } else if (auto* f = std::get_if<literal::Float>(&l)) {
    out += "\"float\",\"value\":";
    append_json_string(out, f->text);
  } else if (auto* b = std::get_if<literal::Boolean>(&l)) {
    out += "\"boolean\",\"value\":";
    out += b->value ? "true" : "false";
  } else if (auto* ts = std::get_if<literal::Timestamp>(&l)) {
    out += "\"timestamp\",\"value\":";
    append_json_string(out, ts->text);
  }
}

void members(std::string& out, const Term& t) {
  if (std::holds_alternative<term::Wildcard>(t)) {
    out += "\"kind\":\"wildcard\"";
  } else if (auto* v = std::get_if<term::Variable>(&t)) {
    out += "\"kind\":\"variable\",\"name\":";
    append_json_string(out, v->name);
  } else if (auto* l = std::get_if<term::Literal>(&t)) {
    out += "\"kind\":\"literal\",\"value\":";
    write_json(out, l->value);
  }
}

void terms(std::string& out, const std::vector<Term>& ts) {
  out += '[';
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (i) out += ',';
    write_json(out, ts[i]);
  }
  out += ']';
}

void members(std::string& out, const RelationAtom& a) {
  out += "\"name\":";
  append_json_string(out, a.name);
  out += ",\"terms\":";
  terms(out, a.terms);
}

void members(std::string& out, const HelperCall& h) {
  out += "\"name\":";
  append_json_string(out, h.name);
  out += ",\"arguments\":";
  terms(out, h.arguments);
}

void members(std::string& out, const AtomBuiltin& a) {
  out += "\"observation\":";
  write_json(out, a.observation);
  out += ",\"predicate\":";
  append_json_string(out, a.predicate);
  out += ",\"value\":";
  write_json(out, a.value);
}

void members(std::string& out, const AggregateExpr& e) {
  out += "\"op\":\"";
  out += op_name(e.op);
  out += "\",\"source\":";
  write_json(out, e.source);
}

void operand(std::string& out, const ComparisonOperand& o) {
  out += "{\"operand_kind\":";
  if (auto* t = std::get_if<Term>(&o)) {
    out += "\"term\",";
    members(out, *t);
  } else if (auto* h = std::get_if<HelperCall>(&o)) {
    out += "\"helper_call\",";
    members(out, *h);
  }
  out += '}';
}

void expression(std::string& out, const Expression& e) {
  out += "{\"expression_kind\":";
  if (auto* t = std::get_if<Term>(&e)) {
    out += "\"term\",";
    members(out, *t);
  } else if (auto* h = std::get_if<HelperCall>(&e)) {
    out += "\"helper_call\",";
    members(out, *h);
  } else if (auto* a = std::get_if<AggregateExpr>(&e)) {
    out += "\"aggregate\",";
    members(out, *a);
  }
  out += '}';
}

}  // namespace

void classify_relation(RelationDecl& d, bool atom_keyword) {
  const std::string_view n = d.name;
  d.origin = atom_keyword ? RelationOrigin::Atom : RelationOrigin::Derived;
  d.trust = RelationTrust::Committed;
  d.function = RelationFunction::Fact;
  d.mapper_populated = false;
  d.runtime_metadata = false;
  if (starts_with(n, "candidate.")) {
    d.trust = RelationTrust::Provisional;
    d.mapper_populated = atom_keyword;
  } else if (starts_with(n, "proposal.")) {
    d.trust = RelationTrust::Provisional;
    d.function = RelationFunction::Action;
    d.mapper_populated = atom_keyword;
  } else if (!atom_keyword && starts_with(n, "intent.")) {
    d.function = RelationFunction::Action;
  } else if (atom_keyword && starts_with(n, "atom.")) {
    d.runtime_metadata = true;
  } else if (atom_keyword && starts_with(n, "source.")) {
    d.mapper_populated = true;
  }
}

const SourceSpan& span_of(const Term& t) {
  if (auto* w = std::get_if<term::Wildcard>(&t)) return w->span;
  if (auto* v = std::get_if<term::Variable>(&t)) return v->span;
  return std::get_if<term::Literal>(&t)->span;
}

const SourceSpan& span_of(const ComparisonOperand& o) {
  if (auto* t = std::get_if<Term>(&o)) return span_of(*t);
  return std::get_if<HelperCall>(&o)->span;
}

const SourceSpan& span_of(const Expression& e) {
  if (auto* t = std::get_if<Term>(&e)) return span_of(*t);
  if (auto* h = std::get_if<HelperCall>(&e)) return h->span;
  return std::get_if<AggregateExpr>(&e)->span;
}

void Program::append(Program other) {
  for (auto& r : other.relations) relations.push_back(std::move(r));
  for (auto& r : other.rules) rules.push_back(std::move(r));
  for (auto& i : other.invariants) invariants.push_back(std::move(i));
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 8:
        out += "\\b";
        break;
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case 13:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[(static_cast<unsigned>(c) >> 4) & 15];
          out += hex[static_cast<unsigned>(c) & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string_view op_name(AggregateOp op) {
  switch (op) {
    case AggregateOp::Count:
      return "count";
    case AggregateOp::Sum:
      return "sum";
    case AggregateOp::Min:
      return "min";
    case AggregateOp::Max:
      return "max";
  }
  return "count";
}

std::string_view comparator_name(Comparator c) {
  switch (c) {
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
  return "eq";
}

std::string_view mutation_name(Mutation m) { return m == Mutation::Assert ? "assert" : "retract"; }

void write_json(std::string& out, const Literal& l) {
  out += '{';
  members(out, l);
  out += '}';
}
void write_json(std::string& out, const Term& t) {
  out += '{';
  members(out, t);
  out += '}';
}
void write_json(std::string& out, const RelationAtom& a) {
  out += '{';
  members(out, a);
  out += '}';
}
void write_json(std::string& out, const HelperCall& h) {
  out += '{';
  members(out, h);
  out += '}';
}
void write_json(std::string& out, const AtomBuiltin& a) {
  out += '{';
  members(out, a);
  out += '}';
}
void write_json(std::string& out, const AggregateSource& s) {
  out += "{\"relation\":";
  append_json_string(out, s.relation);
  out += ",\"terms\":";
  terms(out, s.terms);
  out += ",\"value_variable\":";
  if (s.value_variable) {
    append_json_string(out, *s.value_variable);
  } else {
    out += "null";
  }
  out += '}';
}
void write_json(std::string& out, const AggregateExpr& e) {
  out += '{';
  members(out, e);
  out += '}';
}

void write_json(std::string& out, const Clause& c) {
  out += "{\"kind\":";
  if (auto* r = std::get_if<clause::Relation>(&c)) {
    out += "\"relation\",";
    members(out, r->atom);
  } else if (auto* a = std::get_if<clause::AtomBuiltin>(&c)) {
    out += "\"atom_builtin\",";
    members(out, a->atom);
  } else if (auto* n = std::get_if<clause::NegatedRelation>(&c)) {
    out += "\"negated_relation\",\"atom\":";
    write_json(out, n->atom);
  } else if (auto* na = std::get_if<clause::NegatedAtomBuiltin>(&c)) {
    out += "\"negated_atom_builtin\",\"atom\":";
    write_json(out, na->atom);
  } else if (auto* as = std::get_if<clause::Assignment>(&c)) {
    out += "\"assignment\",\"variable\":";
    append_json_string(out, as->variable);
    out += ",\"expression\":";
    expression(out, as->expression);
  } else if (auto* ac = std::get_if<clause::AggregateComparison>(&c)) {
    out += "\"aggregate_comparison\",\"left\":";
    write_json(out, ac->left);
    out += ",\"comparator\":\"";
    out += comparator_name(ac->comparator);
    out += "\",\"right\":";
    operand(out, ac->right);
  } else if (auto* cm = std::get_if<clause::Comparison>(&c)) {
    out += "\"comparison\",\"left\":";
    operand(out, cm->left);
    out += ",\"comparator\":\"";
    out += comparator_name(cm->comparator);
    out += "\",\"right\":";
    operand(out, cm->right);
  }
  out += '}';
}

}  // namespace tesmar::shadow::syntax
