// MapperRuntimeError: the one error type of the mapper side (limits, compilation, invocation,
// atom checks, canonical values, the export digest and the sandbox's JSON limit walk), with one
// fixed text per variant. Callers in the snapshot, replay, analyses and verification wrap it.
// Also MapperAtomTypeMismatch, the record of a field whose value has the wrong scalar type.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/canonical/canonical_value.hpp"
#include "shell/manifest/mapper_resource_limits.hpp"

namespace tesmar::shell::mapper {

using manifest::MapperResourceConfigError;
using manifest::MapperResourceLimits;

// A field value whose kind does not match its declared scalar type.
struct MapperAtomTypeMismatch {
  std::string mapper;
  std::string observation_ref;
  std::string observation_kind;
  std::string relation;
  std::string field;
  std::string row;       // "source_key:{key}" or "ordinal:{n}"
  std::string expected;  // "text", "int", "float", "bool", "timestamp"
  std::string actual;    // "null", "bool", "int", "float", "text", "array", "object"
  std::string value;     // canonical JSON text, or "<unrenderable>"
  std::string note = "accepted mapper output digest not published";
  std::string relay_note;  // "; relay namespace candidate." / "... proposal." or empty
};
std::string message(const MapperAtomTypeMismatch& m);

struct MapperRuntimeError {
  enum class Kind {
    InvalidLimits,           // limits_error
    Compile,                 // mapper, detail (the interpreter's parse error)
    MissingEntrypoint,       // mapper
    InvalidEntrypoint,       // mapper, detail (signature texts)
    InvalidContract,         // mapper, detail
    PayloadTooLarge,         // observation_ref, payload_size, payload_limit
    OperationLimitExceeded,  // mapper
    TimedOut,                // mapper, timeout
    InvalidResult,           // mapper, detail
    NonAtomValue,            // detail (type name)
    UnsupportedAtomValue,    // detail
    AtomTypeMismatch,        // mismatch
    JsonParse,               // detail
    ExportSerialization,     // detail (the writer's error)
    Runtime,                 // mapper, detail (the interpreter's error text)
  };
  Kind kind = Kind::Runtime;
  std::string mapper;
  std::string detail;
  std::string observation_ref;
  std::uint64_t payload_size = 0;
  std::uint64_t payload_limit = 0;
  std::chrono::nanoseconds timeout{};
  std::optional<MapperResourceConfigError> limits_error;
  std::optional<MapperAtomTypeMismatch> mismatch;

  static MapperRuntimeError invalid_limits(MapperResourceConfigError e);
  static MapperRuntimeError compile(std::string mapper, std::string parse_error);
  static MapperRuntimeError missing_entrypoint(std::string mapper);
  static MapperRuntimeError invalid_entrypoint(std::string mapper, std::string signatures);
  static MapperRuntimeError invalid_contract(std::string mapper, std::string detail);
  static MapperRuntimeError payload_too_large(std::string observation_ref, std::uint64_t size, std::uint64_t limit);
  static MapperRuntimeError operation_limit_exceeded(std::string mapper);
  static MapperRuntimeError timed_out(std::string mapper, std::chrono::nanoseconds timeout);
  static MapperRuntimeError invalid_result(std::string mapper, std::string detail);
  static MapperRuntimeError non_atom_value(std::string type_name);
  static MapperRuntimeError unsupported_atom_value(std::string text);
  static MapperRuntimeError atom_type_mismatch(MapperAtomTypeMismatch m);
  static MapperRuntimeError json_parse(std::string text);
  static MapperRuntimeError export_serialization(std::string text);
  static MapperRuntimeError runtime(std::string mapper, std::string error_text);
  // The canonical records' own errors map onto the variants of the same name.
  static MapperRuntimeError from(const core::canonical::CanonicalError& e);
};
std::string message(const MapperRuntimeError& e);

// A duration as seconds with a decimal fraction without trailing zeros ("5s", "1.5s"); below
// one second in "ms", below one millisecond in "µs", below that in "ns".
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace tesmar::shell::mapper
