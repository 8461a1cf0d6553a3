#include "shell/evaluator/ids.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

TEST(Ids, HashBytesPrefixesTagAndColon) {
  EXPECT_EQ(hash_bytes("fact", ""), core::digest::sha256_digest("fact:"));
  EXPECT_EQ(hash_bytes("rule", "[1]"), core::digest::sha256_digest("rule:[1]"));
  EXPECT_EQ(hash_bytes("fact", "").size(), 71u);
}

TEST(Ids, FactIdsAndTupleKeys) {
  EXPECT_EQ(fact_id("r", {}), core::digest::sha256_digest(R"(fact:["r",[]])"));
  const Tuple tuple{CanonicalValue("a\"b"), CanonicalValue(1), CanonicalValue(1.5), CanonicalValue(nullptr)};
  EXPECT_EQ(tuple_key(tuple), R"(["a\"b",1,1.5,null])");
  EXPECT_EQ(fact_id("r.s", tuple), core::digest::sha256_digest(R"(fact:["r.s",["a\"b",1,1.5,null]])"));
  EXPECT_NE(tuple_key({CanonicalValue(1)}), tuple_key({CanonicalValue("1")}));
  EXPECT_EQ(canonical_lookup_key_lossy(CanonicalValue("x")), R"("x")");
}

TEST(Ids, RuleIdIgnoresBodyOrderButNotMutation) {
  const auto program = testing::program_ok(R"({"relations":[],"invariants":[],"rules":[
    {"mutation":null,"head":{"name":"h","terms":[{"kind":"variable","name":"x"}]},"body":[
      {"kind":"relation","name":"p","terms":[{"kind":"variable","name":"x"}]},
      {"kind":"relation","name":"a","terms":[{"kind":"variable","name":"x"}]}]},
    {"mutation":null,"head":{"name":"h","terms":[{"kind":"variable","name":"x"}]},"body":[
      {"kind":"relation","name":"a","terms":[{"kind":"variable","name":"x"}]},
      {"kind":"relation","name":"p","terms":[{"kind":"variable","name":"x"}]}]},
    {"mutation":"assert","head":{"name":"h","terms":[{"kind":"variable","name":"x"}]},"body":[
      {"kind":"relation","name":"a","terms":[{"kind":"variable","name":"x"}]},
      {"kind":"relation","name":"p","terms":[{"kind":"variable","name":"x"}]}]}]})");
  ASSERT_EQ(program.rules.size(), 3u);
  const std::string id = rule_id(program.rules[0]);
  EXPECT_EQ(id, rule_id(program.rules[1]));
  EXPECT_NE(id, rule_id(program.rules[2]));
  const std::string text = R"([null,{"name":"h","terms":[{"kind":"variable","name":"x"}]},[)"
                           R"({"kind":"relation","name":"a","terms":[{"kind":"variable","name":"x"}]},)"
                           R"({"kind":"relation","name":"p","terms":[{"kind":"variable","name":"x"}]}]])";
  EXPECT_EQ(id, "rule:" + core::digest::sha256_digest("rule:" + text));
}

TEST(Ids, InvariantIdsPadPositions) {
  EXPECT_EQ(invariant_id(0, "a"), "invariant:0000:a");
  EXPECT_EQ(invariant_id(10, "b"), "invariant:0010:b");
  EXPECT_EQ(invariant_id(12345, "c"), "invariant:12345:c");
}

}  // namespace
}  // namespace tesmar::shell::evaluator
