#include "shell/evaluator/witness.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::evaluator {
namespace {

using V = CanonicalValue;

std::vector<ProvenanceClauseWitness> every_kind() {
  return {
      {0, RelationWitness{"r", V(V::Array{V(1), V("a")}), "sha256:f", {{"x", V(1)}}}},
      {1,
       AtomRowWitness{
           "source.a", "atom:1", "obs:1", "m", "sha256:d", "sha256:b", V(V::Array{V("atom:1")}), {"cell:1"}, {}}},
      {2, AtomWitness{"source.a.x", "obs:1", V(2.5), "sha256:b", {{"o", V("obs:1")}}}},
      {3,
       NegatedRelationWitness{
           "n", "sha256:n", {ProvenancePatternValue::any(), ProvenancePatternValue::exact(V(3))}, {}}},
      {4,
       NegatedAtomWitness{"p", "sha256:a", ProvenancePatternValue::any(), ProvenancePatternValue::exact(V(true)), {}}},
      {5, HelperCallWitness{"helper.f", "sha256:h", {V(1), V(nullptr)}, V("out")}},
      {4294967295u, AggregateWitness{"sha256:g",
                                     OntologyAggregateOp::Sum,
                                     "q",
                                     {{"g", V("k")}},
                                     V(7),
                                     {"sha256:1"},
                                     {V(V::Array{V("k"), V(7)})},
                                     {V(7)}}},
  };
}

TEST(Witness, RelationFormsInEachLayout) {
  const auto w = every_kind()[0];
  EXPECT_EQ(
      to_json(w),
      R"({"clause_ordinal":0,"kind":"relation","relation":"r","tuple":[1,"a"],"fact_id":"sha256:f","bindings":{"x":1}})");
  EXPECT_EQ(
      core::json::write_compact(to_json_value(w)),
      R"({"bindings":{"x":1},"clause_ordinal":0,"fact_id":"sha256:f","kind":"relation","relation":"r","tuple":[1,"a"]})");
  EXPECT_EQ(
      to_json(every_kind()[3]),
      R"({"clause_ordinal":3,"kind":"negated_relation","relation":"n","negation_id":"sha256:n","pattern":[{"pattern_kind":"any"},{"pattern_kind":"exact","value":3}],"blocking_fact_ids":[]})");
}

TEST(Witness, EveryKindRoundTrips) {
  for (const auto& w : every_kind()) {
    for (auto layout : {core::json::Layout::Compact, core::json::Layout::Pretty}) {
      auto back = witness_from_json(to_json(w, layout));
      ASSERT_TRUE(back.has_value()) << to_json(w) << ": " << core::json::message(back.error());
      EXPECT_EQ(*back, w);
    }
    auto from_tree = witness_from_json_value(to_json_value(w));
    ASSERT_TRUE(from_tree.has_value());
    EXPECT_EQ(*from_tree, w);
  }
  auto nan = witness_from_json(to_json(
      ProvenanceClauseWitness{0, HelperCallWitness{"h", "i", {}, V(std::numeric_limits<double>::quiet_NaN())}}));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::get<HelperCallWitness>(nan->detail).output.is_null());
}

struct Refused {
  std::string_view name;
  std::string_view text;
  std::string_view want;
};

TEST(Witness, ReaderRules) {
  const Refused kCases[] = {
      {"not object", "[]", "invalid type: sequence, expected struct ProvenanceClauseWitness"},
      {"no ordinal no kind", "{}", "missing field `clause_ordinal`"},
      {"ordinal too big", R"({"clause_ordinal":4294967296,"kind":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {"case", R"({"clause_ordinal":1,"kind":"Relation"})",
       "unknown variant `Relation`, expected one of `relation`, `atom_row`, `atom`, `negated_relation`, "
       "`negated_atom`, `helper_call`, `aggregate`"},
      {"index 7", R"({"clause_ordinal":1,"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"index -1", R"({"clause_ordinal":1,"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {"aggregate without values",
       R"({"clause_ordinal":1,"kind":"aggregate","aggregate_id":"a","op":"count","relation":"r","group_bindings":{},"value":1,"contributing_fact_ids":[],"contributing_tuples":[]})",
       "missing field `contributing_values`"},
      {"exact without value",
       R"({"clause_ordinal":1,"kind":"negated_atom","predicate":"p","negation_id":"n","observation_pattern":{"pattern_kind":"exact"},"value_pattern":{"pattern_kind":"any"},"blocking_batch_ids":[]})",
       "missing field `value`"},
  };
  for (const auto& c : kCases) {
    auto w = witness_from_json(c.text);
    ASSERT_FALSE(w.has_value()) << c.name;
    EXPECT_EQ(w.error().text, c.want) << c.name;
  }
  auto atom = witness_from_json(
      R"({"bindings":{},"kind":2,"tuple":[1],"clause_ordinal":4294967295,"predicate":"p","observation_ref":"o","value":null,"batch_id":"b"})");
  ASSERT_TRUE(atom.has_value()) << core::json::message(atom.error());
  EXPECT_EQ(atom->clause_ordinal, 4294967295u);
  EXPECT_TRUE(std::holds_alternative<AtomWitness>(atom->detail));
  auto arrays = witness_from_json(
      R"({"clause_ordinal":1,"kind":"negated_atom","predicate":"p","negation_id":"n","observation_pattern":["exact","o"],"value_pattern":["any"],"blocking_batch_ids":[]})");
  ASSERT_TRUE(arrays.has_value()) << core::json::message(arrays.error());
  EXPECT_EQ(std::get<NegatedAtomWitness>(arrays->detail).observation_pattern, ProvenancePatternValue::exact(V("o")));
  auto any = pattern_from_json_value(*core::json::parse(R"({"pattern_kind":"any","value":3})"));
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(*any, ProvenancePatternValue::any());
}

}  // namespace
}  // namespace tesmar::shell::evaluator
