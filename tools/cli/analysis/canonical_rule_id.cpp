#include "cli/analysis/canonical_rule_id.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/lang/ir_json.hpp"
#include "core/digest/sha256.hpp"

namespace tesmar::cli::analysis {

namespace ir = lang::ir;

std::string encode_canonical_rule_fragment(const ir::Clause& clause) { return ir::to_json(clause); }

std::string canonical_rule_text(const ir::Rule& rule) {
  // Encode once, then sort the texts: comparing the encodings is the canonical order, and a
  // stable sort of equal texts keeps duplicates (they are part of the identifier).
  std::vector<std::string> fragments;
  fragments.reserve(rule.body.size());
  for (const auto& clause : rule.body) fragments.push_back(encode_canonical_rule_fragment(clause));
  std::stable_sort(fragments.begin(), fragments.end());

  core::json::Writer w;
  w.begin_array();
  if (rule.mutation) {
    w.string(ir::word(*rule.mutation));
  } else {
    w.null();
  }
  w.begin_object();
  w.member("name", rule.head.name);
  w.key("terms");
  w.begin_array();
  for (const auto& term : rule.head.terms) ir::write_json(w, term);
  w.end_array();
  w.end_object();
  w.end_array();
  std::string head_part = w.take_text();
  // head_part is "[<mutation>,<head>]"; splice the body array in before the closing bracket.
  head_part.pop_back();
  head_part += ",[";
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    if (i > 0) head_part += ',';
    head_part += fragments[i];
  }
  head_part += "]]";
  return head_part;
}

std::string canonical_rule_id(const ir::Rule& rule) {
  return "rule:" + core::digest::sha256_digest("rule:" + canonical_rule_text(rule));
}

}  // namespace tesmar::cli::analysis
