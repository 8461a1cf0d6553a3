#include "shell/mapper/mapper_error.hpp"

namespace tesmar::shell::mapper {

namespace {

MapperRuntimeError make(MapperRuntimeError::Kind kind, std::string mapper, std::string detail) {
  MapperRuntimeError e;
  e.kind = kind;
  e.mapper = std::move(mapper);
  e.detail = std::move(detail);
  return e;
}

// "whole" followed by the fraction `rest / scale` without trailing zeros, then the unit.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, std::uint64_t scale, const char* unit) {
  std::string out = std::to_string(whole);
  if (rest != 0) {
    std::string digits;
    for (std::uint64_t s = scale / 10; s > 0; s /= 10) {
      digits += static_cast<char>('0' + (rest / s) % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += unit;
  return out;
}

}  // namespace

std::string message(const MapperAtomTypeMismatch& m) {
  return "mapper '" + m.mapper + "' emitted wrong type for " + m.relation + "." + m.field + " on " +
         m.observation_kind + " observation '" + m.observation_ref + "' row " + m.row + ": expected " + m.expected +
         ", got " + m.actual + " value " + m.value + "; " + m.note + m.relay_note;
}

MapperRuntimeError MapperRuntimeError::invalid_limits(MapperResourceConfigError inner) {
  MapperRuntimeError e;
  e.kind = Kind::InvalidLimits;
  e.limits_error = std::move(inner);
  return e;
}
MapperRuntimeError MapperRuntimeError::compile(std::string mapper, std::string parse_error) {
  return make(Kind::Compile, std::move(mapper), std::move(parse_error));
}
MapperRuntimeError MapperRuntimeError::missing_entrypoint(std::string mapper) {
  return make(Kind::MissingEntrypoint, std::move(mapper), {});
}
MapperRuntimeError MapperRuntimeError::invalid_entrypoint(std::string mapper, std::string signatures) {
  return make(Kind::InvalidEntrypoint, std::move(mapper), std::move(signatures));
}
MapperRuntimeError MapperRuntimeError::invalid_contract(std::string mapper, std::string detail) {
  return make(Kind::InvalidContract, std::move(mapper), std::move(detail));
}
MapperRuntimeError MapperRuntimeError::payload_too_large(std::string observation_ref, std::uint64_t size,
                                                         std::uint64_t limit) {
  MapperRuntimeError e;
  e.kind = Kind::PayloadTooLarge;
  e.observation_ref = std::move(observation_ref);
  e.payload_size = size;
  e.payload_limit = limit;
  return e;
}
MapperRuntimeError MapperRuntimeError::operation_limit_exceeded(std::string mapper) {
  return make(Kind::OperationLimitExceeded, std::move(mapper), {});
}
MapperRuntimeError MapperRuntimeError::timed_out(std::string mapper, std::chrono::nanoseconds timeout) {
  MapperRuntimeError e = make(Kind::TimedOut, std::move(mapper), {});
  e.timeout = timeout;
  return e;
}
MapperRuntimeError MapperRuntimeError::invalid_result(std::string mapper, std::string detail) {
  return make(Kind::InvalidResult, std::move(mapper), std::move(detail));
}
MapperRuntimeError MapperRuntimeError::non_atom_value(std::string type_name) {
  return make(Kind::NonAtomValue, {}, std::move(type_name));
}
MapperRuntimeError MapperRuntimeError::unsupported_atom_value(std::string text) {
  return make(Kind::UnsupportedAtomValue, {}, std::move(text));
}
MapperRuntimeError MapperRuntimeError::atom_type_mismatch(MapperAtomTypeMismatch m) {
  MapperRuntimeError e;
  e.kind = Kind::AtomTypeMismatch;
  e.mismatch = std::move(m);
  return e;
}
MapperRuntimeError MapperRuntimeError::json_parse(std::string text) {
  return make(Kind::JsonParse, {}, std::move(text));
}
MapperRuntimeError MapperRuntimeError::export_serialization(std::string text) {
  return make(Kind::ExportSerialization, {}, std::move(text));
}
MapperRuntimeError MapperRuntimeError::runtime(std::string mapper, std::string error_text) {
  return make(Kind::Runtime, std::move(mapper), std::move(error_text));
}
MapperRuntimeError MapperRuntimeError::from(const core::canonical::CanonicalError& e) {
  switch (e.kind) {
    case core::canonical::CanonicalError::Kind::UnsupportedAtomValue:
      return unsupported_atom_value(e.detail);
    case core::canonical::CanonicalError::Kind::ExportSerialization:
      return export_serialization(e.detail);
  }
  return unsupported_atom_value(e.detail);
}

std::string message(const MapperRuntimeError& e) {
  using K = MapperRuntimeError::Kind;
  switch (e.kind) {
    case K::InvalidLimits:
      return "invalid mapper limits: " + (e.limits_error ? message(*e.limits_error) : std::string());
    case K::Compile:
      return "failed to compile mapper '" + e.mapper + "': " + e.detail;
    case K::MissingEntrypoint:
      return "mapper '" + e.mapper + "' must define exactly one map_observation(obs) entrypoint";
    case K::InvalidEntrypoint:
      return "mapper '" + e.mapper + "' has invalid entrypoint '" + e.detail + "'; expected map_observation(obs)";
    case K::InvalidContract:
      return "mapper '" + e.mapper + "' has invalid mapper_contract() metadata: " + e.detail;
    case K::PayloadTooLarge:
      return "observation '" + e.observation_ref + "' payload is " + std::to_string(e.payload_size) +
             " bytes, above the " + std::to_string(e.payload_limit) + "-byte mapper payload limit";
    case K::OperationLimitExceeded:
      return "mapper '" + e.mapper + "' exceeded the configured operation limit";
    case K::TimedOut:
      return "mapper '" + e.mapper + "' timed out after " + format_duration(e.timeout);
    case K::InvalidResult:
      return "mapper '" + e.mapper + "' returned an invalid result: " + e.detail;
    case K::NonAtomValue:
      return "mapper returned a non-atom value of type '" + e.detail + "'";
    case K::UnsupportedAtomValue:
      return "unsupported atom value type '" + e.detail + "'";
    case K::AtomTypeMismatch:
      return e.mismatch ? message(*e.mismatch) : std::string();
    case K::JsonParse:
      return "JSON parsing failed: " + e.detail;
    case K::ExportSerialization:
      return "canonical mapper export could not be serialized: " + e.detail;
    case K::Runtime:
      return "mapper '" + e.mapper + "' failed at runtime: " + e.detail;
  }
  return {};
}

std::string format_duration(std::chrono::nanoseconds d) {
  // Durations are never negative here; a negative one is shown as zero rather than wrapped.
  std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  constexpr std::uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;
  if (ns >= kSecond) return with_fraction(ns / kSecond, ns % kSecond, kSecond, "s");
  if (ns >= kMilli) return with_fraction(ns / kMilli, ns % kMilli, kMilli, "ms");
  if (ns >= kMicro) return with_fraction(ns / kMicro, ns % kMicro, kMicro, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace tesmar::shell::mapper
