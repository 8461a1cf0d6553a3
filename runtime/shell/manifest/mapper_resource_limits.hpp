// The resource budget of one mapper script: operations, string bytes, array items, expression
// depth, payload bytes and wall-clock time. The manifest may override it per mapper; script
// helpers and packaged mappers always run with the defaults. The script sandbox, mapper
// compilation and invocation read it; `validate` is what compilation checks first.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tesmar::shell::manifest {

// An error of mapper limit configuration.
struct MapperResourceConfigError {
  enum class Kind {
    Parse,         // "failed to parse mapper resource configuration: {detail}"
    InvalidValue,  // "invalid {key}: {detail}"
    InvalidMapper  // "mapper '{mapper}' has invalid limits: {inner}"
  };
  Kind kind = Kind::InvalidValue;
  std::string key;                                         // InvalidValue
  std::string detail;                                      // Parse: what did not parse; InvalidValue: the reason
  std::string mapper;                                      // InvalidMapper
  std::shared_ptr<const MapperResourceConfigError> inner;  // InvalidMapper

  static MapperResourceConfigError parse(std::string detail);
  static MapperResourceConfigError invalid(std::string key, std::string reason);
  static MapperResourceConfigError for_mapper(std::string mapper, MapperResourceConfigError inner);
};
std::string message(const MapperResourceConfigError& e);

struct MapperResourceLimits {
  std::uint64_t max_operations = 100'000;
  std::uint64_t max_string_size = 1'000'000;                   // bytes of one string or one parsed JSON object key
  std::uint64_t max_array_size = 10'000;                       // items of one array
  std::uint64_t max_expr_depth = 256;                          // expression nesting, global level and functions
  std::uint64_t payload_limit = 10'000'000;                    // bytes of an observation payload
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);  // wall-clock time of one run

  // Nothing when every value is above zero; otherwise the first zero value, in field order.
  [[nodiscard]] std::expected<void, MapperResourceConfigError> validate() const;

  friend bool operator==(const MapperResourceLimits&, const MapperResourceLimits&) = default;
};

}  // namespace tesmar::shell::manifest
