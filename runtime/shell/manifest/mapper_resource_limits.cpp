#include "shell/manifest/mapper_resource_limits.hpp"

namespace tesmar::shell::manifest {

MapperResourceConfigError MapperResourceConfigError::parse(std::string detail) {
  MapperResourceConfigError e;
  e.kind = Kind::Parse;
  e.detail = std::move(detail);
  return e;
}

MapperResourceConfigError MapperResourceConfigError::invalid(std::string key, std::string reason) {
  MapperResourceConfigError e;
  e.kind = Kind::InvalidValue;
  e.key = std::move(key);
  e.detail = std::move(reason);
  return e;
}

MapperResourceConfigError MapperResourceConfigError::for_mapper(std::string mapper, MapperResourceConfigError inner) {
  MapperResourceConfigError e;
  e.kind = Kind::InvalidMapper;
  e.mapper = std::move(mapper);
  e.inner = std::make_shared<const MapperResourceConfigError>(std::move(inner));
  return e;
}

std::string message(const MapperResourceConfigError& e) {
  switch (e.kind) {
    case MapperResourceConfigError::Kind::Parse:
      return "failed to parse mapper resource configuration: " + e.detail;
    case MapperResourceConfigError::Kind::InvalidValue:
      return "invalid " + e.key + ": " + e.detail;
    case MapperResourceConfigError::Kind::InvalidMapper:
      return "mapper '" + e.mapper + "' has invalid limits: " + (e.inner ? message(*e.inner) : std::string());
  }
  return {};
}

std::expected<void, MapperResourceConfigError> MapperResourceLimits::validate() const {
  constexpr const char* kZero = "value must be greater than zero";
  if (max_operations == 0) return std::unexpected(MapperResourceConfigError::invalid("max_operations", kZero));
  if (max_string_size == 0) return std::unexpected(MapperResourceConfigError::invalid("max_string_size", kZero));
  if (max_array_size == 0) return std::unexpected(MapperResourceConfigError::invalid("max_array_size", kZero));
  if (max_expr_depth == 0) return std::unexpected(MapperResourceConfigError::invalid("max_expr_depth", kZero));
  if (payload_limit == 0) return std::unexpected(MapperResourceConfigError::invalid("payload_limit", kZero));
  // A negative duration is as unusable as zero.
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return std::unexpected(MapperResourceConfigError::invalid("timeout", "timeout must be greater than zero"));
  }
  return {};
}

}  // namespace tesmar::shell::manifest
