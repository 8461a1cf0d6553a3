#include "shell/evaluator/binding.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/error/try.hpp"

namespace tesmar::shell::evaluator {
namespace {

using VK = CanonicalValue::Kind;

// Decimal text: optional sign, digits with an optional fraction, optional exponent.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::size_t i = 0;
  std::size_t digits = 0;
  auto is_digit = [&](std::size_t at) { return at < body.size() && body[at] >= '0' && body[at] <= '9'; };
  while (is_digit(i)) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!is_digit(i)) return std::nullopt;
    while (is_digit(i)) ++i;
  }
  if (i != body.size()) return std::nullopt;
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the finite range or below the smallest normal number: strtod gives the nearest
    // double (an infinity, a subnormal or zero) for text this function already checked.
    value = std::strtod(std::string(number).c_str(), nullptr);
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  return value;
}

std::strong_ordering order_doubles(double a, double b) {
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace

EvaluatorReplayError cannot_compare(std::string_view context) {
  return EvaluatorReplayError::make(EvaluatorReplayError::Kind::Incomparable, {std::string(context)});
}

EvaluatorReplayError unbound_variable(std::string_view rule_id, std::string_view name) {
  return EvaluatorReplayError::make(EvaluatorReplayError::Kind::UnboundVariable,
                                    {std::string(rule_id), std::string(name)});
}

Eval<CanonicalValue> literal_to_value(const OntologyLiteral& literal) {
  switch (literal.kind) {
    case OntologyLiteralKind::Text:
    case OntologyLiteralKind::Timestamp:
      return CanonicalValue(literal.text);
    case OntologyLiteralKind::Integer:
      return CanonicalValue(static_cast<long long>(literal.integer));
    case OntologyLiteralKind::Boolean:
      return CanonicalValue(literal.boolean);
    case OntologyLiteralKind::Float: {
      auto value = parse_decimal(literal.text);
      if (!value) return std::unexpected(cannot_compare(kLiteralContext));
      return CanonicalValue(*value);
    }
  }
  return std::unexpected(cannot_compare(kLiteralContext));
}

namespace {

bool unify_one(Bindings& bindings, const OntologyTerm& term, const CanonicalValue& value) {
  switch (term.kind) {
    case OntologyTermKind::Wildcard:
      return true;
    case OntologyTermKind::Variable: {
      auto it = bindings.find(term.name);
      if (it != bindings.end()) return it->second == value;
      bindings.emplace(term.name, value);
      return true;
    }
    case OntologyTermKind::Literal: {
      auto literal = literal_to_value(term.value);
      return literal && *literal == value;
    }
  }
  return false;
}

}  // namespace

std::optional<Bindings> unify_term(const Bindings& bindings, const OntologyTerm& term, const CanonicalValue& value) {
  Bindings out = bindings;
  if (!unify_one(out, term, value)) return std::nullopt;
  return out;
}

bool unify_terms_in_place(Bindings& bindings, const std::vector<OntologyTerm>& terms,
                          const std::vector<CanonicalValue>& values) {
  if (terms.size() != values.size()) return false;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!unify_one(bindings, terms[i], values[i])) return false;
  }
  return true;
}

std::optional<Bindings> unify_terms(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                    const std::vector<CanonicalValue>& values) {
  Bindings out = bindings;
  if (!unify_terms_in_place(out, terms, values)) return std::nullopt;
  return out;
}

std::optional<EvalRow> bind_variable(const EvalRow& row, const std::string& name, CanonicalValue value,
                                     std::optional<ProvenanceClauseWitness> witness) {
  auto it = row.bindings.find(name);
  if (it != row.bindings.end() && !(it->second == value)) return std::nullopt;
  EvalRow out = row;
  if (it == row.bindings.end()) out.bindings.emplace(name, std::move(value));
  if (witness) out.clause_witnesses.push_back(std::move(*witness));
  return out;
}

Eval<CanonicalValue> resolve_term(std::string_view rule_id, const Bindings& bindings, const OntologyTerm& term) {
  switch (term.kind) {
    case OntologyTermKind::Wildcard:
      return std::unexpected(cannot_compare(rule_id));
    case OntologyTermKind::Variable: {
      auto it = bindings.find(term.name);
      if (it == bindings.end()) return std::unexpected(unbound_variable(rule_id, term.name));
      return it->second;
    }
    case OntologyTermKind::Literal:
      return literal_to_value(term.value);
  }
  return std::unexpected(cannot_compare(rule_id));
}

Eval<ProvenancePatternValue> pattern_for_term(std::string_view rule_id, const Bindings& bindings,
                                              const OntologyTerm& term) {
  if (term.kind == OntologyTermKind::Wildcard) return ProvenancePatternValue::any();
  auto value = TESMAR_TRY(resolve_term(rule_id, bindings, term));
  return ProvenancePatternValue::exact(std::move(value));
}

Eval<bool> matches_term_pattern(std::string_view rule_id, const Bindings& bindings, const OntologyTerm& term,
                                const CanonicalValue& value) {
  if (term.kind == OntologyTermKind::Wildcard) return true;
  if (term.kind == OntologyTermKind::Variable) {
    auto it = bindings.find(term.name);
    if (it == bindings.end()) return std::unexpected(unbound_variable(rule_id, term.name));
    return it->second == value;
  }
  auto literal = TESMAR_TRY(literal_to_value(term.value));
  return literal == value;
}

Eval<std::strong_ordering> compare_ordering(const CanonicalValue& left, const CanonicalValue& right) {
  const VK l = left.kind();
  const VK r = right.kind();
  if (l == VK::Bool && r == VK::Bool) return left.as_bool() <=> right.as_bool();
  if (l == VK::Integer && r == VK::Integer) return left.as_integer() <=> right.as_integer();
  if (l == VK::String && r == VK::String) {
    const int c = left.as_string().compare(right.as_string());
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  const bool l_num = l == VK::Integer || l == VK::Float;
  const bool r_num = r == VK::Integer || r == VK::Float;
  if (l_num && r_num) {
    const double a = l == VK::Integer ? static_cast<double>(left.as_integer()) : left.as_float();
    const double b = r == VK::Integer ? static_cast<double>(right.as_integer()) : right.as_float();
    if (std::isnan(a) || std::isnan(b)) return std::unexpected(cannot_compare(kComparisonContext));
    return order_doubles(a, b);
  }
  return std::unexpected(cannot_compare(kComparisonContext));
}

Eval<bool> compare_values(const CanonicalValue& left, const CanonicalValue& right, OntologyComparator comparator) {
  if (comparator == OntologyComparator::Eq) return left == right;
  if (comparator == OntologyComparator::NotEq) return !(left == right);
  auto ordering = TESMAR_TRY(compare_ordering(left, right));
  switch (comparator) {
    case OntologyComparator::Lt:
      return ordering < 0;
    case OntologyComparator::LtEq:
      return ordering <= 0;
    case OntologyComparator::Gt:
      return ordering > 0;
    default:
      return ordering >= 0;
  }
}

}  // namespace tesmar::shell::evaluator
