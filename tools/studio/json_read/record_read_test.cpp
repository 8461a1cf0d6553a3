#include "studio/json_read/record_read.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::json_read {
namespace {

enum class Colour { Red, Green, Blue };
constexpr std::array<VariantName<Colour>, 3> kColours{
    {{"Red", Colour::Red}, {"Green", Colour::Green}, {"Blue", Colour::Blue}}};

struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 7;
  Colour colour = Colour::Red;
  std::vector<std::string> tags;
};

Read<Sample> read_sample(const Value& v) {
  RecordRead r(v, "struct Sample", 5);
  Sample s;
  r.required("name", s.name, text);
  r.optional("note", s.note, text);
  r.defaulted("count", s.count, u32);
  r.required("colour", s.colour, [](const Value& c) { return unit_variant(c, kColours); });
  r.defaulted("tags", s.tags, texts);
  return r.finish(std::move(s));
}

std::string error_of(std::string_view text_in) {
  auto r = read_text(text_in, read_sample);
  return r ? "ok" : json::message(r.error());
}

struct Case {
  std::string_view input;
  std::string_view want;
};

TEST(RecordRead, AcceptsAndRefusesWithTheReadersMessages) {
  const Case cases[] = {
      {R"({"name":"a","colour":"Red"})", "ok"},
      {R"({"colour":"Red","name":"a","extra":{"deep":[1,2]}})", "ok"},
      {R"({"name":"a","colour":{"Blue":null}})", "ok"},
      {R"({"name":"a","note":null,"colour":"Red"})", "ok"},
      {R"({})", "missing field `name`"},
      {R"({"note":"x"})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `colour`"},
      {R"({"name":"a","colour":"red"})", "unknown variant `red`, expected one of `Red`, `Green`, `Blue`"},
      {R"({"name":"a","colour":{"Red":null,"Blue":null}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"a","colour":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"name":"a","colour":"Red","count":null})", "invalid type: null, expected u32"},
      {R"({"name":"a","colour":"Red","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","colour":"Red","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","colour":"Red","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"a","colour":"Red","tags":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","colour":"Red","tags":["x",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"name":null,"colour":"Red"})", "invalid type: null, expected a string"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"(["a",null,3,"Green",["t"]])", "ok"},
      {R"(["a",null,3,"Green"])", "ok"},
      {R"(["a"])", "invalid length 3, expected struct Sample with 5 elements"},
      {R"(["a",null,3,"Green",[],6])", "invalid length 6, expected fewer elements in array"},
      {R"({"name":"a","name":"b","colour":"Red"})", "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.want) << c.input;
}

TEST(RecordRead, KeepsDefaultsAndReadsValues) {
  auto s = read_text(R"({"name":"a","colour":"Green"})", read_sample);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 7u);
  EXPECT_EQ(s->colour, Colour::Green);
  EXPECT_FALSE(s->note);
  auto t = read_text(R"(["b","n",4294967295,"Blue",["x","y"]])", read_sample);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->note, "n");
  EXPECT_EQ(t->count, 4294967295u);
  EXPECT_EQ(t->tags, (std::vector<std::string>{"x", "y"}));
}

TEST(RecordRead, RefusesTrailingText) {
  EXPECT_FALSE(parse_document(R"({"a":1} x)"));
  EXPECT_TRUE(parse_document(" {\"a\":1} \n"));
}

}  // namespace
}  // namespace tesmar::studio::json_read
