#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace tesmar::core::json {
namespace {

struct FloatCase {
  double value;
  std::string_view want;
};
const FloatCase kFloatCases[] = {
    {1.0, "1.0"},
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {100.0, "100.0"},
    {123.25, "123.25"},
    {-123.25, "-123.25"},
    {0.5, "0.5"},
    {0.1, "0.1"},
    {1e15, "1000000000000000.0"},
    {1.5e15, "1500000000000000.0"},
    {9007199254740993.0, "9007199254740992.0"},
    {1e16, "1e+16"},
    {1.25e16, "1.25e+16"},
    {0.00001, "0.00001"},
    {0.000012345, "0.000012345"},
    {0.000001, "1e-6"},
    {1.5e-7, "1.5e-7"},
    {5e-324, "5e-324"},
    {DBL_MAX, "1.7976931348623157e+308"},
    {-DBL_MAX, "-1.7976931348623157e+308"},
    {DBL_MIN, "2.2250738585072014e-308"},
    {9.223372036854776e18, "9.223372036854776e+18"},
    {123456789012345.6, "123456789012345.6"},
    {1e100, "1e+100"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
    {-std::numeric_limits<double>::infinity(), "null"},
};

TEST(FloatText, MatchesCanonicalForm) {
  for (const auto& c : kFloatCases) EXPECT_EQ(float_text(c.value), c.want) << c.want;
}

TEST(FloatText, RoundTripsThroughReader) {
  for (const auto& c : kFloatCases) {
    if (!std::isfinite(c.value)) continue;
    auto v = parse(c.want);
    ASSERT_TRUE(v) << c.want;
    ASSERT_TRUE(v->is_float()) << c.want;
    EXPECT_EQ(v->as_float(), c.value) << c.want;
    EXPECT_EQ(std::signbit(v->as_float()), std::signbit(c.value)) << c.want;
  }
}

TEST(Writer, EscapesOnlyWhatIsRequired) {
  EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(quote("\n\t\x01\b\f\r"), R"("\n\t\u0001\b\f\r")");
  EXPECT_EQ(quote("\x1f"), R"("\u001f")");
  EXPECT_EQ(quote("/ \x7f é 😀"), "\"/ \x7f é 😀\"");
}

// Escapes are found eight bytes at a time: every escaped byte, at every place in and around a
// word, next to bytes that must stay as they are.
TEST(Writer, EscapesAtEveryPositionOfAWord) {
  const std::string specials = {'"', '\\', '\n', '\x01', '\x1f'};
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        for (char filler : {'a', '\x7f', '\xc3', ' '}) {
          std::string text(length, filler);
          text[at] = special;
          std::string want = "\"";
          for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"')
              want += "\\\"";
            else if (c == '\\')
              want += "\\\\";
            else if (c == '\n')
              want += "\\n";
            else if (u < 0x20)
              want += u == 1 ? "\\u0001" : "\\u001f";
            else
              want += c;
          }
          want += '"';
          EXPECT_EQ(quote(text), want) << length << " " << at;
        }
      }
    }
  }
}

TEST(Writer, ValueTreeListsKeysInByteOrder) {
  Object o;
  o.emplace("b", 1);
  o.emplace("a", 2);
  o.emplace("B", 3);
  o.emplace("é", 4);
  o.emplace("z", 5);
  EXPECT_EQ(write_compact(Value(std::move(o))), R"({"B":3,"a":2,"b":1,"z":5,"é":4})");
}

TEST(Writer, PrettyLayout) {
  auto v = parse(R"({"b":[1,{},[]],"a":{"x":null,"y":"s"},"c":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_pretty(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": \"s\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(write_pretty(Value(Object{})), "{}");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
  EXPECT_EQ(write_pretty(Value(1.5)), "1.5");
}

TEST(Writer, StreamingKeepsDeclarationOrderInAllThreeForms) {
  auto emit = [](Writer& w) {
    w.begin_object();
    w.member("zeta", "z");
    w.key("alpha");
    w.begin_array();
    w.integer(-1);
    w.unsigned_integer(18446744073709551615ull);
    w.number(2.0);
    w.boolean(true);
    w.null();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.end_object();
  };
  Writer compact(Layout::Compact);
  emit(compact);
  EXPECT_EQ(compact.take_text(), R"({"zeta":"z","alpha":[-1,18446744073709551615,2.0,true,null],"empty":{}})");
  Writer pretty(Layout::Pretty);
  emit(pretty);
  EXPECT_EQ(pretty.take_text(),
            "{\n  \"zeta\": \"z\",\n  \"alpha\": [\n    -1,\n    18446744073709551615,\n    2.0,\n    true,\n"
            "    null\n  ],\n  \"empty\": {}\n}");
  Writer tree = Writer::tree();
  emit(tree);
  Value v = tree.take_value();
  // The tree sorts its keys; the values are the same.
  EXPECT_EQ(write_compact(v), R"({"alpha":[-1,18446744073709551615,2.0,true,null],"empty":{},"zeta":"z"})");
}

TEST(Reader, KeepsNumberKindsApart) {
  struct Case {
    std::string_view text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::UInt},
      {"1", Kind::UInt},
      {"-1", Kind::Int},
      {"1.0", Kind::Float},
      {"1e2", Kind::Float},
      {"-0", Kind::Float},
      {"9223372036854775807", Kind::UInt},
      {"9223372036854775808", Kind::UInt},
      {"18446744073709551615", Kind::UInt},
      {"18446744073709551616", Kind::Float},
      {"-9223372036854775808", Kind::Int},
      {"-9223372036854775809", Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(parse("-0")->as_float()));
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
  EXPECT_EQ(Value(5).kind(), Kind::UInt);
  EXPECT_EQ(Value(-5).kind(), Kind::Int);
  EXPECT_EQ(Value(5), Value(5u));
}

TEST(Reader, ReadsStringsAndEscapes) {
  auto v = parse(R"(["a\"b", "\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "é"])");
  ASSERT_TRUE(v);
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b");
  EXPECT_EQ(a[1].as_string(), "\\/\b\f\n\r\t");
  EXPECT_EQ(a[2].as_string(), "é€");
  EXPECT_EQ(a[3].as_string(), "😀");
  EXPECT_EQ(a[4].as_string(), "é");
}

struct ErrorCase {
  std::string_view text;
  std::string_view want;
};
const ErrorCase kErrorCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{}\n x", "trailing characters at line 2 column 2"},
    {"x", "expected value at line 1 column 1"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"01", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.x", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
};

TEST(Reader, RefusesMalformedTextWithPosition) {
  for (const auto& c : kErrorCases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(message(v.error()), c.want) << c.text;
  }
}

TEST(Reader, DuplicateKeysRefusedOrLaterWins) {
  EXPECT_FALSE(parse(R"({"a":{"b":1,"b":2}})"));
  auto v = parse(R"({"a":1,"a":2})", ReadOptions{DuplicateKeys::LaterWins});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("a"), Value(2));
}

TEST(Reader, NestingLimitIs128Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto v = parse(too_deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(message(v.error()), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error().text, "recursion limit exceeded");
}

TEST(Reader, MillionOpeningBracketsFailWithoutCrash) {
  std::string deep(1'000'000, '[');
  auto v = parse(deep, ReadOptions{DuplicateKeys::Refuse, 2'000'000});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text, "EOF while parsing a list");
  // A deep tree built by the reader is also written without recursion.
  std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
  auto tree = parse(nested, ReadOptions{DuplicateKeys::Refuse, 200'000});
  ASSERT_TRUE(tree);
  EXPECT_EQ(write_compact(*tree), nested);
}

TEST(Record, StandardMessages) {
  auto v = parse(R"({"s":"x","n":-1,"f":1.5,"b":true,"a":[],"o":{},"z":null})");
  ASSERT_TRUE(v);
  auto r = RecordReader::open(*v, "struct T");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->string("missing").error().text, "missing field `missing`");
  EXPECT_EQ(r->string("n").error().text, "invalid type: integer `-1`, expected a string");
  EXPECT_EQ(r->u64("n").error().text, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(r->u64("f").error().text, "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(r->string("b").error().text, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(r->string("a").error().text, "invalid type: sequence, expected a string");
  EXPECT_EQ(r->string("o").error().text, "invalid type: map, expected a string");
  EXPECT_EQ(r->u64("s").error().text, "invalid type: string \"x\", expected u64");
  EXPECT_EQ(r->optional_string("z").value(), std::nullopt);
  EXPECT_EQ(RecordReader::open(Value(), "struct T").error().text, "invalid type: null, expected struct T");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}).text, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}).text, "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {"a"}).text, "unknown variant `x`, expected `a`");
}

}  // namespace
}  // namespace tesmar::core::json
