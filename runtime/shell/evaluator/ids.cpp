#include "shell/evaluator/ids.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "shell/evaluator/content_hasher.hpp"
#include "shell/evaluator/ontology_json.hpp"

namespace tesmar::shell::evaluator {

std::string hash_bytes(std::string_view tag, std::string_view input) {
  ContentHasher sha;
  sha.update(tag);
  sha.update(":");
  sha.update(input);
  return sha.finish();
}

std::string tuple_key(const Tuple& tuple) {
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  for (const auto& value : tuple) value.write_json(w);
  w.end_array();
  return w.take_text();
}

std::string fact_id(std::string_view relation, const Tuple& tuple) {
  std::string text = "[";
  json::append_quoted(text, relation);
  text += ',';
  text += tuple_key(tuple);
  text += ']';
  return hash_bytes(tag::kFact, text);
}

std::string canonical_lookup_key_lossy(const CanonicalValue& value) { return value.to_json(); }

std::string rule_id(const OntologyRule& rule) {
  std::vector<std::string> clauses;
  clauses.reserve(rule.body.size());
  for (const auto& clause : rule.body) clauses.push_back(to_json(clause));
  std::stable_sort(clauses.begin(), clauses.end());
  std::string text = "[";
  text += rule.mutation ? json::quote(word(*rule.mutation)) : std::string("null");
  text += ',';
  text += to_json(rule.head);
  text += ",[";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) text += ',';
    text += clauses[i];
  }
  text += "]]";
  return "rule:" + hash_bytes(tag::kRule, text);
}

std::string invariant_id(std::size_t position, std::string_view name) {
  std::string digits = std::to_string(position);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  std::string id = "invariant:" + digits + ":";
  id += name;
  return id;
}

}  // namespace tesmar::shell::evaluator
