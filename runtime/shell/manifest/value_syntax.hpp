// The value syntaxes shared by manifest settings: byte sizes ("64 KiB", "10_000") and
// durations ("500ms", "2m") for mapper budgets, and the retention window ("30d").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tesmar::shell::manifest {

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// Errors are the message texts users see.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view text);
[[nodiscard]] std::expected<Duration, std::string> parse_duration_string(std::string_view text);
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_archive_after(std::string_view text);

// A duration as nanoseconds, held at the largest value the clock type carries.
std::chrono::nanoseconds to_nanoseconds(const Duration& d);

}  // namespace tesmar::shell::manifest
