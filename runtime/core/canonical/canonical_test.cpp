#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/canonical/atom.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/canonical/mapper_export.hpp"
#include "core/canonical/observation.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/reader.hpp"

namespace tesmar::core::canonical {
namespace {

CanonicalValue read(std::string_view text) {
  auto v = CanonicalValue::from_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : CanonicalValue();
}

TEST(CanonicalValue, ObjectKeysInByteOrder) {
  CanonicalValue::Object o;
  o.emplace("b", 1);
  o.emplace("a", 2);
  o.emplace("B", 3);
  o.emplace("é", 4);
  o.emplace("z", 5);
  EXPECT_EQ(canonical_text(CanonicalValue(std::move(o))), R"({"B":3,"a":2,"b":1,"z":5,"é":4})");
}

TEST(CanonicalValue, ReadingNormalisesText) {
  struct Case {
    std::string_view in;
    std::string_view out;
    CanonicalValue::Kind kind;
  };
  using K = CanonicalValue::Kind;
  const Case cases[] = {
      {"null", "null", K::Null},
      {" true ", "true", K::Bool},
      {"1", "1", K::Integer},
      {"1.0", "1.0", K::Float},
      {"1e2", "100.0", K::Float},
      {"-0", "-0.0", K::Float},
      {"-0.0", "-0.0", K::Float},
      {"1e15", "1000000000000000.0", K::Float},
      {"1e16", "1e+16", K::Float},
      {"0.00001", "0.00001", K::Float},
      {"0.000001", "1e-6", K::Float},
      {"9223372036854775807", "9223372036854775807", K::Integer},
      {"9223372036854775808", "9.223372036854776e+18", K::Float},
      {"-9223372036854775808", "-9223372036854775808", K::Integer},
      {"\"a\\u0041\\/\"", "\"aA/\"", K::String},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]", K::Array},
      {R"({"b":1, "a":{"d":[true],"c":null}})", R"({"a":{"c":null,"d":[true]},"b":1})", K::Object},
      {R"({"a":1,"a":2})", R"({"a":2})", K::Object},
  };
  for (const auto& c : cases) {
    CanonicalValue v = read(c.in);
    EXPECT_EQ(v.kind(), c.kind) << c.in;
    EXPECT_EQ(canonical_text(v), c.out) << c.in;
  }
}

TEST(CanonicalValue, ReaderLimits) {
  auto deep = CanonicalValue::from_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "recursion limit exceeded");
  auto big = CanonicalValue::from_json("1e400");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "number out of range");
}

TEST(CanonicalValue, StringEscapes) {
  EXPECT_EQ(canonical_text(CanonicalValue("a\nb\tc\x01/é\"\\")), "\"a\\nb\\tc\\u0001/é\\\"\\\\\"");
}

TEST(CanonicalValue, FloatsAndSpecials) {
  EXPECT_EQ(canonical_text(CanonicalValue(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(canonical_text(CanonicalValue(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(canonical_text(CanonicalValue(0.1)), "0.1");
  EXPECT_EQ(canonical_text(CanonicalValue(1.5e-7)), "1.5e-7");
}

TEST(CanonicalValue, Equality) {
  EXPECT_NE(read("1"), read("1.0"));
  EXPECT_EQ(read("1"), CanonicalValue(1));
  EXPECT_EQ(read("1.0"), CanonicalValue(1.0));
  EXPECT_EQ(CanonicalValue(0.0), CanonicalValue(-0.0));
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(CanonicalValue(nan), CanonicalValue(nan));
  EXPECT_EQ(read(R"({"a":[1,"x"],"b":null})"), read(R"({"b":null,"a":[1,"x"]})"));
  EXPECT_NE(read(R"({"a":[1,"x"]})"), read(R"({"a":[1,"y"]})"));
  EXPECT_NE(read("[1,2]"), read("[2,1]"));
  EXPECT_NE(read("null"), read("false"));
  CanonicalValue copy = read(R"({"a":[1,{"b":2}]})");
  CanonicalValue original = copy;
  copy.as_object().begin()->second.as_array().push_back(CanonicalValue(3));
  EXPECT_NE(copy, original);
}

TEST(CanonicalValue, AssignFromOwnChild) {
  CanonicalValue v = read(R"([{"a":[1,2]}])");
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(canonical_text(v), R"({"a":[1,2]})");
  CanonicalValue w = read(R"({"a":[{"b":1}]})");
  w = w.as_object().at("a");
  EXPECT_EQ(canonical_text(w), R"([{"b":1}])");
  json::Value j = *json::parse(R"([[{"x":"y"}]])");
  j = std::move(j.as_array()[0].as_array()[0]);
  EXPECT_EQ(json::write_compact(j), R"({"x":"y"})");
}

TEST(CanonicalValue, ToJsonValueAndBack) {
  CanonicalValue v = read(R"({"i":-3,"f":2.5,"s":"x","a":[true,null],"o":{}})");
  json::Value tree = v.to_json_value();
  EXPECT_EQ(CanonicalValue::from_json_value(tree), v);
  EXPECT_EQ(v.to_json(json::Layout::Pretty),
            "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"f\": 2.5,\n  \"i\": -3,\n  \"o\": {},\n  \"s\": \"x\"\n}");
}

TEST(CanonicalValue, DigestIsOverCanonicalText) {
  CanonicalValue v = read(R"({ "b": 1, "a": 2 })");
  EXPECT_EQ(canonical_digest(v), digest::sha256_digest(R"({"a":2,"b":1})"));
}

TEST(CanonicalizeJsonValue, StrictConversion) {
  auto big = json::parse("9223372036854775808");
  ASSERT_TRUE(big);
  auto c = canonicalize_json_value(*big);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, CanonicalError::Kind::UnsupportedAtomValue);
  EXPECT_EQ(message(c.error()), "unsupported atom value type 'u64 larger than i64'");

  auto nested = canonicalize_json_value(json::Value(json::Array{json::Value(1), json::Value(std::nan(""))}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(message(nested.error()), "unsupported atom value type 'non-finite float'");

  auto ok = json::parse(R"({"z":[1,-2,1.0,"s",null,false],"a":9223372036854775807})");
  ASSERT_TRUE(ok);
  auto cv = canonicalize_json_value(*ok);
  ASSERT_TRUE(cv);
  EXPECT_EQ(canonical_text(*cv), R"({"a":9223372036854775807,"z":[1,-2,1.0,"s",null,false]})");
  EXPECT_EQ(cv->as_object().at("z").as_array()[0].kind(), CanonicalValue::Kind::Integer);
}

TEST(CanonicalizeJsonValue, FirstFailureInDocumentOrder) {
  auto v = json::parse(R"({"a":[1,[1.5,18446744073709551615]],"b":[],"c":18446744073709551615})");
  ASSERT_TRUE(v);
  json::Value tree = *v;
  tree.as_object()["b"] = json::Value(json::Array{json::Value(std::nan(""))});
  // "a" holds the first failure even though "b" fails for another reason.
  EXPECT_EQ(message(canonicalize_json_value(tree).error()), "unsupported atom value type 'u64 larger than i64'");
  tree.as_object().erase("a");
  EXPECT_EQ(message(canonicalize_json_value(tree).error()), "unsupported atom value type 'non-finite float'");
}

TEST(CanonicalValue, DeepValuesDoNotExhaustTheStack) {
  // Script conversions can build values far deeper than the reader allows.
  constexpr int kDepth = 200'000;
  json::Value tree = json::Value(json::Array{});
  for (int i = 0; i < kDepth; ++i) {
    json::Object o;
    o.emplace("k", std::move(tree));
    json::Array a;  // no initializer list: it would copy the whole tree each round
    a.push_back(json::Value(std::move(o)));
    a.push_back(json::Value(i));
    tree = json::Value(std::move(a));
  }
  json::Value tree_copy = tree;
  EXPECT_EQ(tree_copy, tree);
  auto cv = canonicalize_json_value(tree);
  ASSERT_TRUE(cv);
  CanonicalValue copy = *cv;
  EXPECT_EQ(copy, *cv);
  EXPECT_EQ(CanonicalValue::from_json_value(tree), *cv);
  std::string text = canonical_text(copy);
  EXPECT_EQ(text.size(), json::write_compact(tree).size());
  EXPECT_TRUE(text.starts_with(R"([{"k":[{"k":)"));
}

TEST(CanonicalError, Messages) {
  EXPECT_EQ(message(CanonicalError{CanonicalError::Kind::ExportSerialization, "boom"}),
            "canonical mapper export could not be serialized: boom");
}

Observation sample_observation() {
  return Observation{"chat.user_message", R"({"text":"hi\n"})", "obs:1", "2024-05-01T10:00:00.000Z", "cli"};
}

TEST(ObservationRecord, WritesAllFiveKeysInOrder) {
  Observation o = sample_observation();
  const std::string want = R"({"kind":"chat.user_message","payload":"{\"text\":\"hi\\n\"}","ref":"obs:1",)"
                           R"("observed_at":"2024-05-01T10:00:00.000Z","source":"cli"})";
  EXPECT_EQ(o.to_json(), want);
  EXPECT_EQ(o.to_json(json::Layout::Pretty),
            "{\n  \"kind\": \"chat.user_message\",\n  \"payload\": \"{\\\"text\\\":\\\"hi\\\\n\\\"}\",\n"
            "  \"ref\": \"obs:1\",\n  \"observed_at\": \"2024-05-01T10:00:00.000Z\",\n  \"source\": \"cli\"\n}");
  auto back = Observation::from_json(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  auto from_tree = Observation::from_json_value(o.to_json_value());
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, o);
}

TEST(ObservationRecord, StrictReading) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
    std::string_view observed_at;
  };
  const Case cases[] = {
      {R"({"kind":"k","payload":"{}","ref":"r","source":"s"})", "", ""},
      {R"({"kind":"k","payload":"{}","ref":"r","source":"s","timestamp":"t1"})", "", "t1"},
      {R"({"kind":"k","payload":"{}","ref":"r","source":"s","observed_at":"t2","extra":[1]})", "", "t2"},
      {R"({"kind":"k","payload":"{}","ref":"r","source":"s","observed_at":"a","timestamp":"b"})",
       "duplicate field `observed_at`", ""},
      {R"({"kind":"k","payload":{},"ref":"r","source":"s"})", "invalid type: map, expected a string", ""},
      {R"({"kind":"k","payload":"{}","source":"s"})", "missing field `ref`", ""},
      {R"({"kind":"k","kind":"k","payload":"{}","ref":"r","source":"s"})", "duplicate field `kind` at line 1 column 18",
       ""},
      {R"([1])", "invalid type: sequence, expected struct Observation", ""},
  };
  for (const auto& c : cases) {
    auto o = Observation::from_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(o) << c.text << ": " << json::message(o.error());
      EXPECT_EQ(o->observed_at, c.observed_at);
    } else {
      ASSERT_FALSE(o) << c.text;
      EXPECT_EQ(json::message(o.error()), c.error) << c.text;
    }
  }
}

CanonicalAtom sample_atom() {
  CanonicalAtom a;
  a.observation_ref = "obs:1";
  a.mapper = "chat";
  a.relation = "message";
  a.atom_id = "atom:abc";
  a.row_discriminator = AtomRowDiscriminator::of_ordinal(0);
  a.fields.push_back(CanonicalAtomField{"text", 0, CanonicalValue("hi"), "field:1"});
  a.fields.push_back(CanonicalAtomField{"meta", 1, read(R"({"z":1,"a":[1.0]})"), "field:2"});
  return a;
}

TEST(AtomRecord, WritesDeclarationOrderAndOmitsMissingNamespace) {
  CanonicalAtom a = sample_atom();
  const std::string want = R"({"observation_ref":"obs:1","mapper":"chat","relation":"message","atom_id":"atom:abc",)"
                           R"("row_discriminator":{"kind":"ordinal","ordinal":0},"fields":[)"
                           R"({"name":"text","ordinal":0,"value":"hi","field_cell_id":"field:1"},)"
                           R"({"name":"meta","ordinal":1,"value":{"a":[1.0],"z":1},"field_cell_id":"field:2"}]})";
  EXPECT_EQ(a.to_json(), want);
  for (std::string text : {want, want.substr(0, want.size() - 1) + R"(,"relay_namespace":null})"}) {
    auto back = CanonicalAtom::from_json(text);
    ASSERT_TRUE(back) << json::message(back.error());
    EXPECT_EQ(*back, a);
    EXPECT_FALSE(back->relay_namespace);
  }
  a.relay_namespace = MapperRelayNamespace::Proposal;
  a.row_discriminator = AtomRowDiscriminator::of_source_key("k1");
  std::string relayed = a.to_json();
  EXPECT_NE(relayed.find(R"("row_discriminator":{"kind":"source_key","source_key":"k1"})"), std::string::npos);
  EXPECT_TRUE(relayed.ends_with(R"(],"relay_namespace":"proposal"})"));
  auto back = CanonicalAtom::from_json(relayed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  auto tree = CanonicalAtom::from_json_value(a.to_json_value());
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, a);
}

TEST(AtomRecord, RelayNamespaceReadsNameOrSingleKeyObject) {
  struct Case {
    const char* json;
    std::optional<MapperRelayNamespace> want;
  };
  const Case cases[] = {
      {R"("candidate")", MapperRelayNamespace::Candidate},
      {R"("proposal")", MapperRelayNamespace::Proposal},
      {R"({"candidate":null})", MapperRelayNamespace::Candidate},
      {R"({"proposal":null})", MapperRelayNamespace::Proposal},
      {R"({"candidate":1})", std::nullopt},
      {R"({"candidate":null,"proposal":null})", std::nullopt},
      {R"("other")", std::nullopt},
      {R"(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto got = relay_namespace_from_json_value(*v);
    if (c.want) {
      ASSERT_TRUE(got) << c.json;
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      EXPECT_FALSE(got) << c.json;
    }
  }
  EXPECT_EQ(relay_namespace_from_json_value(*json::parse(R"({"other":null})")).error().text,
            "unknown variant `other`, expected `candidate` or `proposal`");
}

TEST(AtomRecord, StrictReading) {
  EXPECT_EQ(CanonicalAtomField::from_json(R"({"name":"n","ordinal":0,"field_cell_id":"f"})").error().text,
            "missing field `value`");
  auto null_value = CanonicalAtomField::from_json(R"({"name":"n","ordinal":0,"value":null,"field_cell_id":"f"})");
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->value.is_null());
  EXPECT_EQ(CanonicalAtomField::from_json(R"({"name":"n","ordinal":-1,"value":1,"field_cell_id":"f"})").error().text,
            "invalid value: integer `-1`, expected u64");
  std::string atom = sample_atom().to_json();
  std::string bad_ns = atom.substr(0, atom.size() - 1) + R"(,"relay_namespace":"other"})";
  EXPECT_EQ(CanonicalAtom::from_json(bad_ns).error().text,
            "unknown variant `other`, expected `candidate` or `proposal`");
}

TEST(RowDiscriminator, TagAnywhereAndUnknownVariant) {
  auto d = AtomRowDiscriminator::from_json(R"({"source_key":"k","kind":"source_key"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, AtomRowDiscriminator::of_source_key("k"));
  auto o = AtomRowDiscriminator::from_json(R"({"ordinal":7,"kind":"ordinal","extra":1})");
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, AtomRowDiscriminator::of_ordinal(7));
  EXPECT_EQ(AtomRowDiscriminator::from_json(R"({"kind":"row"})").error().text,
            "unknown variant `row`, expected `ordinal` or `source_key`");
  EXPECT_EQ(AtomRowDiscriminator::from_json(R"({"ordinal":1})").error().text, "missing field `kind`");
  EXPECT_EQ(AtomRowDiscriminator::from_json(R"({"kind":"ordinal"})").error().text, "missing field `ordinal`");
}

TEST(MapperExport, EmptyExportBytesAndDigest) {
  CanonicalMapperExport e;
  e.observation_ref = "obs:1";
  e.mapper = "chat";
  const std::string want =
      R"({"version":"tesmar_canonical_mapper_export_v1","observation_ref":"obs:1","mapper":"chat","atom_rows":[]})";
  auto bytes = e.canonical_bytes();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, want);
  EXPECT_EQ(e.mapper_output_digest().value(), digest::sha256_digest(want));
  auto back = CanonicalMapperExport::from_json(want);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
}

TEST(MapperExport, DigestFollowsContentAndRowOrder) {
  CanonicalMapperExport e;
  e.observation_ref = "obs:1";
  e.mapper = "chat";
  e.atom_rows.push_back(sample_atom());
  CanonicalAtom second = sample_atom();
  second.row_discriminator = AtomRowDiscriminator::of_ordinal(1);
  e.atom_rows.push_back(second);
  std::string base = e.mapper_output_digest().value();
  EXPECT_TRUE(digest::is_sha256_digest(base));

  CanonicalMapperExport swapped = e;
  std::swap(swapped.atom_rows[0], swapped.atom_rows[1]);
  EXPECT_NE(swapped.mapper_output_digest().value(), base);
  CanonicalMapperExport ns = e;
  ns.atom_rows[0].relay_namespace = MapperRelayNamespace::Candidate;
  EXPECT_NE(ns.mapper_output_digest().value(), base);
  CanonicalMapperExport renamed = e;
  renamed.mapper = "chat2";
  EXPECT_NE(renamed.mapper_output_digest().value(), base);

  // Key order inside values does not matter: reading back gives the same digest.
  auto back = CanonicalMapperExport::from_json(e.to_json(json::Layout::Pretty));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->mapper_output_digest().value(), base);
}

}  // namespace
}  // namespace tesmar::core::canonical
