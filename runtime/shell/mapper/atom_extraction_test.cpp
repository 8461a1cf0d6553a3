#include "shell/mapper/atom_extraction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/digest/sha256.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/mapper/mapper_test_support.hpp"
#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {
namespace {

using core::canonical::AtomRowDiscriminator;
using evaluator::OntologyProgram;
using evaluator::OntologyScalarType;
using testing::atom_decl;
using testing::describe;
using testing::observation;

MapperAtomTypeContract test_contract(const std::vector<MapperAcceptanceClass>& classes) {
  OntologyProgram program;
  program.relations.push_back(atom_decl("source.booking", {{"request_id", OntologyScalarType::Text},
                                                           {"amount", OntologyScalarType::Int},
                                                           {"price", OntologyScalarType::Float},
                                                           {"paid", OntologyScalarType::Bool},
                                                           {"at", OntologyScalarType::Timestamp}}));
  program.relations.push_back(atom_decl("source.note", {{"text", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("source.tag", {{"tag", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("candidate.reading", {{"value", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("proposal.reply", {{"text", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("source.empty", {}));
  auto contract = MapperAtomTypeContract::from_program(program, classes);
  EXPECT_TRUE(contract);
  return *contract;
}

// The mapper's whole body is `body`, which returns the atoms.
std::string run(std::string_view body, std::string_view kind = "note.added", const MapperResourceLimits& limits = {}) {
  const std::string source = "fn map_observation(obs) {\n" + std::string(body) + "\n}\n" + R"(
    fn mapper_contract() {
      #{ requires_relay: [
        #{ observation_class: "sensor.reading", predicate_prefixes: ["candidate."], relay_namespace: "candidate" },
        #{ observation_class: "sensor.reading", predicate_prefixes: ["source.no"], relay_namespace: "proposal" },
        #{ observation_class: "llm.reply", predicate_prefixes: ["proposal.reply"], relay_namespace: "proposal" },
      ] }
    })";
  auto runtime = MapperRuntime::compile("m", source, limits);
  if (!runtime) return "!compile: " + message(runtime.error());
  runtime->set_atom_type_contract(test_contract(runtime->relay_requirements()));
  return describe(runtime->invoke(observation(std::string(kind), "{}")));
}

constexpr std::string_view kBooking =
    R"(#{ request_id: "r", amount: 5, price: 1.5, paid: true, at: "2024-05-01T10:00:00.000Z" })";

// A well-typed booking atom with one field's value replaced.
std::string booking_with(std::string_view field, std::string_view value) {
  const std::vector<std::pair<std::string_view, std::string_view>> fields = {{"request_id", "\"r\""},
                                                                             {"amount", "5"},
                                                                             {"price", "1.5"},
                                                                             {"paid", "true"},
                                                                             {"at", "\"2024-05-01T10:00:00.000Z\""}};
  std::string map = "#{";
  for (const auto& [name, v] : fields)
    map += " " + std::string(name) + ": " + std::string(name == field ? value : v) + ",";
  return "[atom(\"source.booking\", " + map + " })]";
}

TEST(AtomExtraction, RowsAndOrder) {
  struct Case {
    std::string body;
    std::string_view want;
  };
  const Case kCases[] = {
      {"[]", ""},
      {"[atom(\"source.booking\", " + std::string(kBooking) + ")]",
       R"(source.booking#0 request_id="r" amount=5 price=1.5 paid=true at="2024-05-01T10:00:00.000Z")"},
      // Relations are trimmed; ordinals count per relation from 0.
      {R"([atom(" source.note ", #{ text: "a" }), atom("source.tag", #{ tag: "t" }), atom("source.note", #{ text: "b" })])",
       R"(source.note#0 text="a"; source.tag#0 tag="t"; source.note#1 text="b")"},
      // Numbered rows keep emission order and come first; keyed rows are sorted by relation, then key.
      {R"([atom("source.tag", #{ tag: "x" }, "k2"), atom("source.note", #{ text: "y" }, "k9"), atom("source.tag", #{ tag: "z" }, "k1"),
          atom("source.empty", #{}), atom("source.empty", #{})])",
       R"(source.empty#0; source.empty#1; source.note[k9] text="y"; source.tag[k1] tag="z"; source.tag[k2] tag="x")"},
      // A key and the same key with a leading blank are different keys; keys are kept as given.
      {R"([atom("source.tag", #{ tag: "a" }, "k"), atom("source.tag", #{ tag: "b" }, " k")])",
       R"(source.tag[ k] tag="b"; source.tag[k] tag="a")"},
      // Values are canonical: nested values of text fields are refused by type, floats stay floats.
      {R"([atom("source.note", #{ text: "é\n\u0001" })])", "source.note#0 text=\"é\\n\\u0001\""},
  };
  for (const Case& c : kCases) EXPECT_EQ(run(c.body), c.want) << c.body;
}

TEST(AtomExtraction, RelayNamespaces) {
  struct Case {
    std::string_view body;
    std::string_view kind;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {R"([atom("candidate.reading", #{ value: "v" })])", "sensor.reading",
       R"(candidate.reading#0@candidate value="v")"},
      // The observation class must match exactly.
      {R"([atom("candidate.reading", #{ value: "v" })])", "sensor.reading2", R"(candidate.reading#0 value="v")"},
      // The first matching requirement in stored order: "source.no" matches source.note.
      {R"([atom("source.note", #{ text: "n" })])", "sensor.reading", R"(source.note#0@proposal text="n")"},
      {R"([atom("proposal.reply", #{ text: "hi" }, "m1")])", "llm.reply", R"(proposal.reply[m1]@proposal text="hi")"},
      {R"([atom("proposal.reply", #{ text: "hi" }, "m1")])", "sensor.reading", R"(proposal.reply[m1] text="hi")"},
  };
  for (const Case& c : kCases) EXPECT_EQ(run(c.body, c.kind), c.want) << c.body << " on " << c.kind;
}

TEST(AtomExtraction, BrokenRules) {
  struct Case {
    std::string body;
    std::string_view want;
  };
  const std::string invalid = "!mapper 'm' returned an invalid result: ";
  const std::string mismatch =
      "!mapper 'm' emitted wrong type for source.booking.{} on note.added observation 'obs-1' row ordinal:0: ";
  const Case kCases[] = {
      {"[1]", "!mapper returned a non-atom value of type 'i64'"},
      {"[#{}]", "!mapper returned a non-atom value of type 'map'"},
      {R"([atom("source.unknown", #{})])", "mapper emitted undeclared atom relation 'source.unknown'"},
      {R"([atom("Source.note", #{ text: "a" })])", "mapper emitted undeclared atom relation 'Source.note'"},
      {R"([atom("source.tag", #{ tag: "a" }, " \t ")])", "source key for atom relation 'source.tag' must not be empty"},
      {R"([atom("source.tag", #{ tag: "a" }, "")])", "source key for atom relation 'source.tag' must not be empty"},
      {R"([atom("source.tag", #{ tag: "a" }, "k"), atom("source.tag", #{ tag: "b" }, "k")])",
       "duplicate source key 'k' for atom relation 'source.tag'"},
      {R"([atom("source.tag", #{ tag: "a" }), atom("source.tag", #{ tag: "b" }, "k")])",
       "atom relation 'source.tag' mixes source-keyed and ordinal rows in one mapper invocation"},
      {R"([atom("source.tag", #{ tag: "b" }, "k"), atom(" source.tag", #{ tag: "a" })])",
       "atom relation 'source.tag' mixes source-keyed and ordinal rows in one mapper invocation"},
      // atom_id is refused before any other field check, undeclared keys before missing fields.
      {R"([atom("source.note", #{ atom_id: "x", other: 1 })])",
       "mapper cannot populate reserved atom_id field for 'source.note'"},
      {R"([atom("source.note", #{ zzz: 1, aaa: 2 })])",
       "mapper emitted undeclared field 'aaa' for atom relation 'source.note'"},
      {R"([atom("source.booking", #{ request_id: "r" })])",
       "mapper omitted required field 'amount' for atom relation 'source.booking'"},
      // Values without a JSON form, over the limits or without a canonical form.
      {R"([atom("source.note", #{ text: 'c' })])", "!unsupported atom value type 'char'"},
      {R"([atom("source.note", #{ text: atom("source.note", #{}) })])", "!unsupported atom value type 'RuntimeAtom'"},
      {R"([atom("source.note", #{ text: 1.0 / 0.0 })])", "!unsupported atom value type 'non-finite float'"},
      // No conversions between scalar types.
      {booking_with("amount", "\"5\""), "amount/expected int, got text value \"5\""},
      {booking_with("price", "5"), "price/expected float, got int value 5"},
      {booking_with("paid", "1"), "paid/expected bool, got int value 1"},
      {booking_with("request_id", "()"), "request_id/expected text, got null value null"},
      {booking_with("request_id", "[1]"), "request_id/expected text, got array value [1]"},
      {booking_with("request_id", "#{ b: 1, a: 2 }"), "request_id/expected text, got object value {\"a\":2,\"b\":1}"},
      {booking_with("at", "\"2024-05-01T10:00:00Z\""),
       "at/expected timestamp, got text value \"2024-05-01T10:00:00Z\""},
      {booking_with("at", "\"yesterday\""), "at/expected timestamp, got text value \"yesterday\""},
      // The first failure ends the extraction even after good rows.
      {R"([atom("source.note", #{ text: "ok" }), atom("source.note", #{})])",
       "mapper omitted required field 'text' for atom relation 'source.note'"},
  };
  for (const Case& c : kCases) {
    std::string want(c.want);
    if (want.starts_with("!")) {
      // a variant that names no mapper
    } else if (auto slash = want.find('/'); slash != std::string::npos && want.find("expected") == slash + 1) {
      std::string m = mismatch;
      m.replace(m.find("{}"), 2, want.substr(0, slash));
      want = m + want.substr(slash + 1) + "; accepted mapper output digest not published";
    } else {
      want = invalid + want;
    }
    EXPECT_EQ(run(c.body), want) << c.body;
  }
}

TEST(AtomExtraction, RuntimeOwnedRelationsAndLimits) {
  MapperAtomTypeContract contract = test_contract({});
  contract.relations.at("source.note").runtime_metadata = true;
  contract.relations.at("source.tag").mapper_populated = false;
  MapperResourceLimits limits;
  limits.max_string_size = 4;
  const auto atom = [](std::string relation, rhai::Map fields) {
    return rhai::Value::custom(new RuntimeAtom(std::move(relation), std::nullopt, std::move(fields)));
  };
  struct Case {
    rhai::Value element;
    std::string_view want;
  };
  rhai::Map long_text{{"text", rhai::Value::string("12345")}};
  rhai::Map short_text{{"text", rhai::Value::string("1234")}};
  rhai::Map tag{{"tag", rhai::Value::string("t")}};
  rhai::Map nested{{"value", rhai::Value::array({rhai::Value::string("12345")})}};
  const Case kCases[] = {
      {atom("source.note", short_text),
       "mapper 'm' returned an invalid result: mapper cannot populate runtime-owned atom relation 'source.note'"},
      {atom("source.tag", tag),
       "mapper 'm' returned an invalid result: mapper cannot populate runtime-owned atom relation 'source.tag'"},
      {atom("candidate.reading", nested), "unsupported atom value type 'string of 5 bytes exceeds the 4-byte limit'"},
  };
  for (const Case& c : kCases) {
    auto r = extract_export("m", "obs-1", "k", rhai::Array{c.element}, limits, {}, contract);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.want);
  }
  // With no contract installed every atom is undeclared.
  auto r = extract_export("m", "obs-1", "k", rhai::Array{atom("source.note", short_text)}, limits, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()),
            "mapper 'm' returned an invalid result: mapper emitted undeclared atom relation 'source.note'");
}

TEST(AtomExtraction, Identifiers) {
  const std::string ordinal_id = atom_id("obs-1", "m", "source.note", AtomRowDiscriminator::of_ordinal(0));
  EXPECT_EQ(ordinal_id,
            "atom:" + core::digest::sha256_hex(
                          R"(tesmar.atom_id.v1["obs-1","m","source.note",{"kind":"ordinal","ordinal":0}])"));
  EXPECT_EQ(atom_id("o\"1", "m\\", "source.note", AtomRowDiscriminator::of_source_key("k\n")),
            "atom:" + core::digest::sha256_hex(
                          R"(tesmar.atom_id.v1["o\"1","m\\","source.note",{"kind":"source_key","source_key":"k\n"}])"));
  EXPECT_EQ(field_cell_id(ordinal_id, 12, "text"),
            "field:" + core::digest::sha256_hex("tesmar.atom_field.v1" + ordinal_id + "12text"));

  const std::vector<MapperAcceptanceClass> none;
  const MapperAtomTypeContract contract = test_contract(none);
  const auto atom = [](std::string relation, std::optional<std::string> key, std::string text) {
    return rhai::Value::custom(new RuntimeAtom(std::move(relation), std::move(key),
                                               rhai::Map{{"text", rhai::Value::string(std::move(text))}}));
  };
  auto r = extract_export("m", "obs-1", "k",
                          rhai::Array{atom(" source.note", std::nullopt, "a"), atom("source.note", std::nullopt, "b"),
                                      atom("proposal.reply", "m1", "c")},
                          {}, none, contract);
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_EQ(r->atom_rows.size(), 3u);
  EXPECT_EQ(r->atom_rows[0].atom_id, ordinal_id);
  EXPECT_EQ(r->atom_rows[1].atom_id, atom_id("obs-1", "m", "source.note", AtomRowDiscriminator::of_ordinal(1)));
  EXPECT_NE(r->atom_rows[0].atom_id, r->atom_rows[1].atom_id);
  EXPECT_EQ(r->atom_rows[2].atom_id,
            atom_id("obs-1", "m", "proposal.reply", AtomRowDiscriminator::of_source_key("m1")));
  EXPECT_EQ(r->atom_rows[0].fields.at(0).field_cell_id, field_cell_id(ordinal_id, 0, "text"));
  EXPECT_EQ(r->atom_rows[0].observation_ref, "obs-1");
  EXPECT_EQ(r->atom_rows[0].mapper, "m");
  EXPECT_EQ(r->atom_rows[0].relation, "source.note");
  EXPECT_EQ(r->observation_ref, "obs-1");
  EXPECT_EQ(r->mapper, "m");
  EXPECT_EQ(r->version, "tesmar_canonical_mapper_export_v1");
}

TEST(AtomExtraction, FieldOrdinalsFollowTheDeclaration) {
  auto result = extract_export(
      "m", "obs-1", "k",
      rhai::Array{rhai::Value::custom(new RuntimeAtom("source.booking", std::nullopt,
                                                      rhai::Map{{"at", rhai::Value::string("2024-05-01T10:00:00.000Z")},
                                                                {"paid", rhai::Value::boolean(false)},
                                                                {"price", rhai::Value::floating(-0.0)},
                                                                {"amount", rhai::Value::integer(-3)},
                                                                {"request_id", rhai::Value::string("r")}}))},
      {}, {}, test_contract({}));
  ASSERT_TRUE(result) << message(result.error());
  const auto& fields = result->atom_rows.at(0).fields;
  std::string got;
  for (const auto& f : fields) got += std::to_string(f.ordinal) + ":" + f.name + "=" + canonical_text(f.value) + " ";
  EXPECT_EQ(got, R"(0:request_id="r" 1:amount=-3 2:price=-0.0 3:paid=false 4:at="2024-05-01T10:00:00.000Z" )");
}

}  // namespace
}  // namespace tesmar::shell::mapper
