#include "core/json/codec.hpp"

#include <gtest/gtest.h>

namespace tesmar::core::json {
namespace {

enum class Color : std::uint8_t { Red, Dark };
constexpr std::array<std::string_view, 2> kColorNames = {"red", "dark_blue"};
constexpr std::span<const std::string_view> json_names(Color) { return kColorNames; }

struct Inner {
  std::string id;
  std::uint32_t n = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto json_record(const Inner*) {
  return record<Inner>("struct Inner", field("id", &Inner::id), field("n", &Inner::n));
}

struct Outer {
  bool on = false;
  std::uint64_t count = 0;
  std::int64_t delta = 0;
  Color color = Color::Red;
  std::optional<std::string> left_out;
  std::optional<std::uint64_t> as_null;
  std::vector<Inner> items;
  std::optional<Inner> extra;
  Value any;
  friend bool operator==(const Outer&, const Outer&) = default;
};
constexpr auto json_record(const Outer*) {
  using R = Outer;
  return record<R>("struct Outer", field("on", &R::on), field("count", &R::count), field("delta", &R::delta),
                   field("color", &R::color), field("left_out", &R::left_out),
                   field("as_null", &R::as_null, Absent::Null), field("items", &R::items), field("extra", &R::extra),
                   field("any", &R::any));
}

Outer sample() {
  Outer o;
  o.on = true;
  o.count = 18446744073709551615ull;
  o.delta = -3;
  o.color = Color::Dark;
  o.items = {{"a", 1}, {"b", 4294967295u}};
  o.any = *parse(R"({"z":1,"a":[true]})");
  return o;
}

TEST(Codec, WritesMembersInFieldOrderWithAbsenceAsDeclared) {
  const Outer o = sample();
  const std::string want = R"({"on":true,"count":18446744073709551615,"delta":-3,"color":"dark_blue","as_null":null,)"
                           R"("items":[{"id":"a","n":1},{"id":"b","n":4294967295}],"any":{"a":[true],"z":1}})";
  EXPECT_EQ(to_text(o), want);
  EXPECT_EQ(write_compact(to_value(o)), write_compact(*parse(want)));
  const std::string pretty = to_text(o, Layout::Pretty);
  EXPECT_NE(pretty.find("\n  \"count\": 18446744073709551615"), std::string::npos) << pretty;
  EXPECT_EQ(write_compact(*parse(pretty)), write_compact(*parse(want)));
  Outer with = o;
  with.left_out = "x";
  with.as_null = 7;
  with.extra = Inner{"e", 0};
  EXPECT_EQ(read_text<Outer>(to_text(with)).value(), with);
  EXPECT_EQ(read_text<Outer>(want).value(), o);
}

TEST(Codec, ReadsStrictlyWithTheStandardMessages) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  const std::string base = R"("on":true,"count":1,"delta":0,"color":"red","items":[],"any":null)";
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct Outer"},
      {R"({"count":1})", "missing field `on`"},
      {R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"on":true,"count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"on":true,"count":1,"delta":0,"color":"blue"})", "unknown variant `blue`, expected `red` or `dark_blue`"},
      {R"({"on":true,"count":1,"delta":0,"color":"red","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"on":true,"count":1,"delta":0,"color":"red","items":[{"id":"a","n":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"on":true,"count":1,"delta":0,"color":"red","items":[{"n":1}]})", "missing field `id`"},
      {"{" + std::string(R"("left_out":3,)") + base + "}", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Outer>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(message(r.error()), c.message) << c.text;
  }
  // Missing and null optional members read alike; unknown keys are ignored.
  auto r = read_text<Outer>("{" + base + R"(,"as_null":null,"extra":null,"other":[1]})");
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_FALSE(r->as_null);
  EXPECT_FALSE(r->extra);
}

TEST(Codec, WritesSingleMembersOfHandWrittenRecords) {
  Writer w;
  w.begin_object();
  write_member(w, "absent", std::optional<std::string>());
  write_member(w, "list", std::vector<std::string>{"a"});
  write_present(w, "left_out", std::optional<std::string>());
  write_present(w, "present", std::optional<std::uint64_t>(7));
  write_unless_empty(w, "empty", std::vector<std::string>());
  write_unless_empty(w, "full", std::vector<Inner>{{"x", 2}});
  w.end_object();
  EXPECT_EQ(w.take_text(), R"({"absent":null,"list":["a"],"present":7,"full":[{"id":"x","n":2}]})");
}

}  // namespace
}  // namespace tesmar::core::json
