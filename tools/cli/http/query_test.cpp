#include "cli/http/query.hpp"

#include <gtest/gtest.h>

namespace tesmar::cli::http {
namespace {

TEST(QueryParams, EmptyPiecesSkippedLastWinsValuelessKeys) {
  auto params = query_params("/x?a=1&&a=2&b");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->at("a"), "2");
  EXPECT_EQ(params->at("b"), "");
  EXPECT_EQ(params->size(), 2u);
  EXPECT_EQ(query_params("/x"), std::nullopt);
  EXPECT_TRUE(query_params("/x?")->empty());
}

struct DecodeCase {
  std::string_view in;
  std::string_view want;
};
constexpr DecodeCase kDecode[] = {
    {"%41%zz+%4", "A%zz %4"},      {"a%2", "a%2"},          {"%", "%"},
    {"%e2%82%ac", "\xE2\x82\xAC"}, {"%ff", "\xEF\xBF\xBD"}, {"a+b%2Bc", "a b+c"},
};

TEST(QueryParams, DecodesComponents) {
  for (const auto& c : kDecode) EXPECT_EQ(decode_query_component(c.in), c.want) << c.in;
}

TEST(PathSegments, TrimsSlashesAndKeepsDoubledOnes) {
  EXPECT_EQ(path_segments("/v1/lineages/"), (std::vector<std::string_view>{"v1", "lineages"}));
  EXPECT_EQ(path_segments("/v1//lineages"), (std::vector<std::string_view>{"v1", "", "lineages"}));
  EXPECT_TRUE(path_segments("/").empty());
  EXPECT_EQ(target_path("/a/b?c=d?e"), "/a/b");
}

TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode("a b/c:d"), "a%20b%2Fc%3Ad");
  EXPECT_EQ(percent_encode("A-z_0.~"), "A-z_0.~");
  EXPECT_EQ(percent_encode("\xC3\xA4"), "%C3%A4");
}

TEST(StrictNumbers, RefuseBlanksSignsAndOverflow) {
  EXPECT_EQ(parse_strict_u64("+5"), 5u);
  EXPECT_EQ(parse_strict_u64(" 5"), std::nullopt);
  EXPECT_EQ(parse_strict_u64(""), std::nullopt);
  EXPECT_EQ(parse_strict_u64("-1"), std::nullopt);
  EXPECT_EQ(parse_strict_u64("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_strict_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_strict_u64("4294967296"), 4294967296u);
}

}  // namespace
}  // namespace tesmar::cli::http
