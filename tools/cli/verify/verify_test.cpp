// The engine's pure parts: sampling, scenario generation, file-name sanitising, the expectation
// reader, world canonical order and digest.
#include <gtest/gtest.h>

#include "cli/verify/records.hpp"
#include "cli/verify/scenarios.hpp"

namespace {

using namespace tesmar::cli::verify;

TEST(SampleIndexes, KnownSamples) {
  EXPECT_EQ(sample_indexes(10, 4), (std::vector<std::uint64_t>{0, 2, 5, 9}));
  EXPECT_EQ(sample_indexes(9, 4), (std::vector<std::uint64_t>{0, 2, 4, 8}));
  EXPECT_EQ(sample_indexes(5, 4), (std::vector<std::uint64_t>{0, 1, 2, 4}));
  EXPECT_EQ(sample_indexes(9, 3), (std::vector<std::uint64_t>{0, 4, 8}));
  EXPECT_TRUE(sample_indexes(0, 4).empty());
}

Observation obs(const std::string& ref) { return Observation{"k", "{}", ref, "2026-01-01T00:00:00.000Z", "s"}; }

TEST(GeneratedScenarios, CountsAfterDeduplication) {
  struct Case {
    std::size_t n;
    std::size_t want;
  };
  for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 7}, Case{10, 11}}) {
    std::vector<Observation> list;
    for (std::size_t i = 0; i < c.n; ++i) list.push_back(obs("r" + std::to_string(i)));
    EXPECT_EQ(generate_scenarios("fixtures/a.jsonl", list).size(), c.want) << c.n;
  }
  EXPECT_EQ(generate_scenarios("f", {obs("a"), obs("a")}).size(), 2u);
}

TEST(SanitizeFilename, Table) {
  EXPECT_EQ(sanitize_filename("fixtures/Happy path.final.jsonl"), "fixtures-Happy-path-final-jsonl");
  EXPECT_EQ(sanitize_filename("fixtures/a.jsonl::omit-3"), "fixtures-a-jsonl-omit-3");
  EXPECT_EQ(sanitize_filename("--a__b--"), "a-b");
  EXPECT_EQ(sanitize_filename("..."), "");
  EXPECT_EQ(sanitize_filename("été"), "t");
}

TEST(FixtureExpectation, OrderAndDuplicatesDoNotMatter) {
  auto a =
      parse_fixture_expectation(R"({"facts":[{"relation":"r","value":[1]},{"relation":"q","value":"x"}],"extra":1})");
  auto b = parse_fixture_expectation(R"([[["q","x"],["r",[1]],["q","x"]]])");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->digest(), b->digest());
  EXPECT_TRUE(*a == *b);
  EXPECT_FALSE(parse_fixture_expectation(R"({"facts":[{"relation":"r"}]})"));
  EXPECT_FALSE(parse_fixture_expectation(R"({"facts":[],"facts":[]})"));
  const auto d = diff(*a, *parse_fixture_expectation(R"({"facts":[{"relation":"r","value":1}]})"));
  EXPECT_EQ(d.missing_facts.size(), 1u);
  EXPECT_EQ(d.unexpected_facts.size(), 2u);
}

TEST(ShortHash, TwelveHexDigitsOfTheShortDigest) {
  const std::string h = short_hash("abc");
  EXPECT_EQ(h.size(), 12u);
  EXPECT_EQ(h, hash_bytes("short", "abc").substr(7, 12));
}

}  // namespace
