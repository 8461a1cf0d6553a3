#include "shell/mapper/mapper_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace tesmar::shell::mapper {
namespace {

using namespace std::chrono_literals;
using E = MapperRuntimeError;

TEST(MapperRuntimeError, Texts) {
  MapperAtomTypeMismatch m;
  m.mapper = "mappings/inbound.rhai";
  m.observation_ref = "obs-1";
  m.observation_kind = "booking.request";
  m.relation = "source.booking";
  m.field = "amount";
  m.row = "source_key:req-1";
  m.expected = "int";
  m.actual = "text";
  m.value = "\"54000\"";
  MapperAtomTypeMismatch relayed = m;
  relayed.relay_note = "; relay namespace candidate.";

  struct Case {
    E error;
    std::string_view want;
  };
  const Case kCases[] = {
      {E::invalid_limits(MapperResourceConfigError::invalid("timeout", "timeout must be greater than zero")),
       "invalid mapper limits: invalid timeout: timeout must be greater than zero"},
      {E::compile("m", "Unexpected '}' (line 1, position 2)"),
       "failed to compile mapper 'm': Unexpected '}' (line 1, position 2)"},
      {E::missing_entrypoint("m"), "mapper 'm' must define exactly one map_observation(obs) entrypoint"},
      {E::invalid_entrypoint("m", "map_observation(a, b), map_observation(obs)"),
       "mapper 'm' has invalid entrypoint 'map_observation(a, b), map_observation(obs)'; expected "
       "map_observation(obs)"},
      {E::invalid_contract("m", "expected at most one mapper_contract() entrypoint, found f(), f(a)"),
       "mapper 'm' has invalid mapper_contract() metadata: expected at most one mapper_contract() entrypoint, found "
       "f(), f(a)"},
      {E::payload_too_large("obs-1", 10'000'001, 10'000'000),
       "observation 'obs-1' payload is 10000001 bytes, above the 10000000-byte mapper payload limit"},
      {E::operation_limit_exceeded("m"), "mapper 'm' exceeded the configured operation limit"},
      {E::timed_out("m", 5s), "mapper 'm' timed out after 5s"},
      {E::invalid_result("m", "map_observation must return an array of atoms, got ()"),
       "mapper 'm' returned an invalid result: map_observation must return an array of atoms, got ()"},
      {E::non_atom_value("i64"), "mapper returned a non-atom value of type 'i64'"},
      {E::unsupported_atom_value("u64 larger than i64"), "unsupported atom value type 'u64 larger than i64'"},
      {E::json_parse("EOF while parsing a value at line 1 column 0"),
       "JSON parsing failed: EOF while parsing a value at line 1 column 0"},
      {E::export_serialization("bad"), "canonical mapper export could not be serialized: bad"},
      {E::runtime("m", "Runtime error: boom"), "mapper 'm' failed at runtime: Runtime error: boom"},
      {E::atom_type_mismatch(m),
       "mapper 'mappings/inbound.rhai' emitted wrong type for source.booking.amount on booking.request observation "
       "'obs-1' row source_key:req-1: expected int, got text value \"54000\"; accepted mapper output digest not "
       "published"},
      {E::atom_type_mismatch(relayed),
       "mapper 'mappings/inbound.rhai' emitted wrong type for source.booking.amount on booking.request observation "
       "'obs-1' row source_key:req-1: expected int, got text value \"54000\"; accepted mapper output digest not "
       "published; relay namespace candidate."},
      {E::from(core::canonical::CanonicalError{core::canonical::CanonicalError::Kind::UnsupportedAtomValue,
                                               "non-finite float"}),
       "unsupported atom value type 'non-finite float'"},
      {E::from(core::canonical::CanonicalError{core::canonical::CanonicalError::Kind::ExportSerialization, "x"}),
       "canonical mapper export could not be serialized: x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(message(c.error), c.want);
}

TEST(MapperRuntimeError, DurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {5s, "5s"},       {1500ms, "1.5s"},   {250ms, "250ms"},       {1'000'000'001ns, "1.000000001s"},
      {60s, "60s"},     {1250us, "1.25ms"}, {7us, "7\u00b5s"},      {1500ns, "1.5\u00b5s"},
      {999ns, "999ns"}, {0ns, "0ns"},       {3'600'000ms, "3600s"}, {10'000'000'000'000ns, "10000s"},
  };
  for (const auto& c : kCases) EXPECT_EQ(format_duration(c.d), c.want) << c.d.count();
}

TEST(MapperResourceLimits, DefaultsAndValidation) {
  const MapperResourceLimits d;
  EXPECT_EQ(d.max_operations, 100'000u);
  EXPECT_EQ(d.max_string_size, 1'000'000u);
  EXPECT_EQ(d.max_array_size, 10'000u);
  EXPECT_EQ(d.max_expr_depth, 256u);
  EXPECT_EQ(d.payload_limit, 10'000'000u);
  EXPECT_EQ(d.timeout, std::chrono::nanoseconds(5s));
  EXPECT_TRUE(d.validate());

  // Each zero is reported by its key; with several zeros the first in field order wins.
  struct Case {
    void (*zero)(MapperResourceLimits&);
    std::string_view want;
  };
  const Case kCases[] = {
      {[](MapperResourceLimits& l) { l.max_operations = 0; },
       "invalid max_operations: value must be greater than zero"},
      {[](MapperResourceLimits& l) { l.max_string_size = 0; },
       "invalid max_string_size: value must be greater than zero"},
      {[](MapperResourceLimits& l) { l.max_array_size = 0; },
       "invalid max_array_size: value must be greater than zero"},
      {[](MapperResourceLimits& l) { l.max_expr_depth = 0; },
       "invalid max_expr_depth: value must be greater than zero"},
      {[](MapperResourceLimits& l) { l.payload_limit = 0; }, "invalid payload_limit: value must be greater than zero"},
      {[](MapperResourceLimits& l) { l.timeout = 0ns; }, "invalid timeout: timeout must be greater than zero"},
      {[](MapperResourceLimits& l) {
         l.timeout = 0ns;
         l.max_array_size = 0;
       },
       "invalid max_array_size: value must be greater than zero"},
  };
  for (const auto& c : kCases) {
    MapperResourceLimits l;
    c.zero(l);
    auto r = l.validate();
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(message(r.error()), c.want);
  }
  MapperResourceLimits tiny;
  tiny.timeout = 1ns;
  EXPECT_TRUE(tiny.validate());
}

TEST(MapperResourceConfigError, Texts) {
  EXPECT_EQ(message(MapperResourceConfigError::parse("expected an integer")),
            "failed to parse mapper resource configuration: expected an integer");
  EXPECT_EQ(
      message(MapperResourceConfigError::for_mapper(
          "mappings/a.rhai", MapperResourceConfigError::invalid("max_operations", "value must be greater than zero"))),
      "mapper 'mappings/a.rhai' has invalid limits: invalid max_operations: value must be greater than zero");
}

}  // namespace
}  // namespace tesmar::shell::mapper
